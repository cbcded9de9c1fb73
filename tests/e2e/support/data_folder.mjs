// Prepares the program's data folder before it starts: settings, statistics and a real
// history.db with the program's own schema, written with the sqlite3 tool.
import { execFile } from 'node:child_process';
import { mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { WAIT_MS } from './browser.mjs';

const run = promisify(execFile);

const HISTORY_SCHEMA = `CREATE TABLE IF NOT EXISTS history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  timestamp INTEGER NOT NULL,
  text TEXT NOT NULL,
  raw_text TEXT,
  is_ai_edited INTEGER NOT NULL DEFAULT 0,
  is_undone INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_history_timestamp ON history(timestamp DESC);`;

// Settings with first-run setup and the tour complete, shared by every test suite.
export const ONBOARDED_CONFIG = JSON.parse(
  await readFile(fileURLToPath(new URL('../../fixtures/onboarded_config.json', import.meta.url)), 'utf8'),
);

function sql_text(value) {
  return value === null || value === undefined ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`;
}

// rows: { timestamp, text, raw_text, is_ai_edited, is_undone }, in any order.
export async function write_history_db(data_dir, rows) {
  await mkdir(data_dir, { recursive: true });
  const inserts = rows.map(
    (row) =>
      `INSERT INTO history (timestamp, text, raw_text, is_ai_edited, is_undone) VALUES (${Math.trunc(row.timestamp)}, ${sql_text(row.text)}, ${sql_text(row.raw_text)}, ${row.is_ai_edited ? 1 : 0}, ${row.is_undone ? 1 : 0});`,
  );
  const script = ['BEGIN;', HISTORY_SCHEMA, ...inserts, 'COMMIT;'].join('\n');
  const child = run('sqlite3', [path.join(data_dir, 'history.db')]);
  child.child.stdin.end(script);
  await child;
}

export async function read_history_db(data_dir) {
  const { stdout } = await run('sqlite3', ['-json', path.join(data_dir, 'history.db'), 'SELECT * FROM history ORDER BY id']);
  return stdout.trim() ? JSON.parse(stdout) : [];
}

export async function write_json(data_dir, name, value) {
  await mkdir(data_dir, { recursive: true });
  await writeFile(path.join(data_dir, name), JSON.stringify(value));
}

// A JSON file's contents, or null while it is missing or half written.
export async function read_json(file) {
  try {
    return JSON.parse(await readFile(file, 'utf8'));
  } catch {
    return null;
  }
}

// Waits until the condition on the file's JSON holds, with a generous deadline.
export async function until_file(file, condition, what) {
  const deadline = Date.now() + WAIT_MS;
  for (;;) {
    const json = await read_json(file);
    if (json && condition(json)) return json;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; ${path.basename(file)} holds ${JSON.stringify(json)}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
