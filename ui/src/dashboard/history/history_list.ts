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

// A query of only white space shows everything; otherwise it is matched as typed, ignoring case.
export function filter_history(entries: SearchableEntry[], query: string): HistoryEntry[] {
  if (query.trim() === '') return entries.map(({ entry }) => entry);
  const needle = query.toLowerCase();
  const found: HistoryEntry[] = [];
  for (const item of entries) {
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

// Groups in the order of their first entries; titles follow the given moment's date.
export function group_by_day(entries: HistoryEntry[], now: Date = new Date()): DayGroup[] {
  const today = now;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  const groups: DayGroup[] = [];
  const by_day = new Map<number, DayGroup>();
  for (const entry of entries) {
    const date = local_date(entry.timestamp);
    const day = date.getFullYear() * 10_000 + date.getMonth() * 100 + date.getDate();
    let group = by_day.get(day);
    if (!group) {
      const title = same_day(date, today)
        ? 'TODAY'
        : same_day(date, yesterday)
          ? 'YESTERDAY'
          : GROUP_DATE.format(date).toUpperCase();
      group = { title, dateKey: date.toDateString(), items: [] };
      by_day.set(day, group);
      groups.push(group);
    }
    group.items.push(entry);
  }
  return groups;
}

const CARD_TIME = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true });

// "9:05 AM"
export function card_time(timestamp: number): string {
  return CARD_TIME.format(local_date(timestamp));
}
