import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Virtualizer } from 'virtua';
import type { HistoryEntry } from '../dashboard_data';
import type { DayGroup } from './history_list';

export type HistoryRow = { kind: 'day'; group: DayGroup } | { kind: 'entry'; entry: HistoryEntry };

// Longer lists draw only the rows in sight: a long-time user keeps tens of thousands.
export const VIRTUAL_FROM_ROWS = 120;

export function rows_of(groups: DayGroup[]): HistoryRow[] {
  const rows: HistoryRow[] = [];
  for (const group of groups) {
    rows.push({ kind: 'day', group });
    for (const entry of group.items) rows.push({ kind: 'entry', entry });
  }
  return rows;
}

function row_key(row: HistoryRow): string {
  return row.kind === 'day' ? `day-${row.group.dateKey}` : `entry-${row.entry.id}`;
}

interface RowsProps {
  rows: HistoryRow[];
  render: (row: HistoryRow) => ReactNode;
}

export function HistoryRows(props: RowsProps) {
  return props.rows.length >= VIRTUAL_FROM_ROWS ? <VirtualRows {...props} /> : <PlainRows {...props} />;
}

function PlainRows({ rows, render }: RowsProps) {
  return (
    <div className="history-rows">
      {rows.map((row) => (
        <div key={row_key(row)} className={`history-row is-${row.kind}`}>
          {render(row)}
        </div>
      ))}
    </div>
  );
}

function scroll_parent(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return document.scrollingElement instanceof HTMLElement ? document.scrollingElement : null;
}

function VirtualRows({ rows, render }: RowsProps) {
  const list = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLElement | null>(null);
  // The list's place below the search row inside the scrolling area; known after layout.
  const [margin, setMargin] = useState<number | null>(null);

  useLayoutEffect(() => {
    const element = scroll_parent(list.current);
    scroller.current = element;
    if (!element || !list.current) return;
    const offset = list.current.getBoundingClientRect().top - element.getBoundingClientRect().top;
    setMargin(offset + element.scrollTop);
  }, []);

  return (
    <div ref={list} className="history-rows is-virtual">
      {margin !== null && (
        <Virtualizer data={rows} scrollRef={scroller} startMargin={margin}>
          {(row) => (
            <div key={row_key(row)} className={`history-row is-${row.kind}`}>
              {render(row)}
            </div>
          )}
        </Virtualizer>
      )}
    </div>
  );
}
