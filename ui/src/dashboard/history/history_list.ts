import type { HistoryEntry } from '../dashboard_data';

export interface DayGroup {
  title: string;
  // The group's local calendar date, as the browser writes it.
  dateKey: string;
  items: HistoryEntry[];
}

// Entries with their texts lower-cased once per list, so a keystroke only compares.
export interface SearchableEntry {
  entry: HistoryEntry;
  text: string;
  raw_text: string;
}

export function searchable(history: HistoryEntry[]): SearchableEntry[] {
  return history.map((entry) => ({
    entry,
    text: entry.text.toLowerCase(),
    raw_text: entry.raw_text ? entry.raw_text.toLowerCase() : '',
  }));
}

// A query of only white space shows the whole list; otherwise it is matched as typed, ignoring
// case, against the lower-cased texts, which are asked for only then.
export function filter_history(history: HistoryEntry[], query: string, lowered: () => SearchableEntry[]): HistoryEntry[] {
  if (query.trim() === '') return history;
  const needle = query.toLowerCase();
  const found: HistoryEntry[] = [];
  for (const item of lowered()) {
    if (item.text.includes(needle) || (item.raw_text !== '' && item.raw_text.includes(needle))) found.push(item.entry);
  }
  return found;
}

const GROUP_DATE = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric' });

function local_date(timestamp: number): Date {
  return new Date(timestamp * 1000);
}

function same_day(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

// A local calendar day as a span of Unix seconds, [start, end): 23 or 25 hours long across
// a daylight-saving change.
interface DaySpan {
  start: number;
  end: number;
}

function day_span(date: Date): DaySpan {
  const start = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  const end = new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1);
  return { start: start.getTime() / 1000, end: end.getTime() / 1000 };
}

// Groups in the order of their first entries; titles follow the given moment's date. A list
// holds runs of entries of one day, so only an entry outside the last entry's day looks up
// its date (ten thousand dates would cost more than the rest of the view).
export function group_by_day(entries: HistoryEntry[], now: Date = new Date()): DayGroup[] {
  const today = now;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  const groups: DayGroup[] = [];
  const by_day = new Map<number, DayGroup>();
  let last: (DaySpan & { group: DayGroup }) | null = null;
  for (const entry of entries) {
    if (last && entry.timestamp >= last.start && entry.timestamp < last.end) {
      last.group.items.push(entry);
      continue;
    }
    const date = local_date(entry.timestamp);
    const span = day_span(date);
    let group = by_day.get(span.start);
    if (!group) {
      const title = same_day(date, today)
        ? 'TODAY'
        : same_day(date, yesterday)
          ? 'YESTERDAY'
          : GROUP_DATE.format(date).toUpperCase();
      group = { title, dateKey: date.toDateString(), items: [] };
      by_day.set(span.start, group);
      groups.push(group);
    }
    group.items.push(entry);
    last = { ...span, group };
  }
  return groups;
}

const CARD_TIME = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true });

// "9:05 AM"
export function card_time(timestamp: number): string {
  return CARD_TIME.format(local_date(timestamp));
}
