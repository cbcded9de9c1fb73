import { spring } from 'motion/react';
import { animate } from 'motion/mini';
import { useLayoutEffect, useRef, type RefObject } from 'react';

export interface RowSpring {
  stiffness: number;
  damping: number;
}

// The rows of a list slide from where they stood to their new places when the list is
// reordered. The page's animation features leave layout animations out (they would
// bring in most of the library), so the move is measured here before the browser
// paints and played on the compositor. React keeps a keyed row's element across a
// reorder, so the element itself identifies the row.
export function use_row_moves(list: RefObject<HTMLElement | null>, transition: RowSpring) {
  const last_tops = useRef(new WeakMap<Element, number>());

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    for (const row of element.children) {
      if (!(row instanceof HTMLElement)) continue;
      // Relative to the list, so a list that moves as a whole moves no row within it.
      const top = row.offsetTop - (row.offsetParent === element ? 0 : element.offsetTop);
      const before = last_tops.current.get(row);
      last_tops.current.set(row, top);
      if (before === undefined || before === top) continue;
      animate(row, { transform: [`translateY(${before - top}px)`, 'none'] }, { type: spring, ...transition });
    }
  });
}
