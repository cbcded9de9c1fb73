// Starts the real program without a display, in throw-away home folders, and reads
// the address of each window's page from its standard output.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmod, copyFile, mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';

const WINDOW_LINE = /^\[Shell\] ([\w-]+): (http:\/\/127\.0\.0\.1:\d+\/#label=[\w-]+&key=[0-9a-f]+)$/;
// Catches a program that never announces its windows (or a second launch that never hands
// over); the slowest start seen under load took 2.8 s.
const START_DEADLINE_MS = 60_000;
// Not a check: a program that ignores SIGTERM this long is killed (the slowest stop seen: 0.2 s).
const STOP_DEADLINE_MS = 10_000;

export const WINDOW_LABELS = ['main', 'ruridi-pill'];

export function program_binary() {
  const binary = process.env.VELMORIN_BINARY;
  if (!binary) throw new Error('VELMORIN_BINARY is not set (run the tests through tests/e2e/run BUILD_DIR)');
  return binary;
}

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', () => resolve()));
}

function within(promise, ms) {
  let timer;
  const deadline = new Promise((resolve) => {
    timer = setTimeout(() => resolve('deadline'), ms);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// A port the system just handed out on 127.0.0.1, held by the stand-ins' `hold-port` until this
// test process ends: released, the system could hand it to another test's server or connection
// before the program's server binds it. The servers bind beside the holder.
export async function free_loopback_port() {
  const holder = spawn(path.join(process.env.VELMORIN_FAKES_DIR, 'hold-port'), [], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const first_line = once(createInterface({ input: holder.stdout }), 'line').then(([line]) => line);
  const failed = new Promise((resolve, reject) => {
    holder.once('error', reject);
    holder.once('exit', () => reject(new Error('hold-port ended without a port')));
  });
  failed.catch(() => {}); // once the port is read, the holder's end is of no interest
  const line = await Promise.race([first_line, failed]);
  const port = Number(line);
  if (!Number.isInteger(port) || port <= 0) throw new Error(`hold-port printed "${line}"`);
  // Its standard input stays open until this process ends; nothing here waits for it.
  holder.stdout.destroy();
  holder.stdin.unref();
  holder.unref();
  return port;
}

// Each program gets a language-model server port of its own: the test files run side by side,
// and on one shared port a program's health checks would reach another program's server.
async function program_env(home, runtime_dir, extra) {
  return {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_RUNTIME_DIR: runtime_dir,
    VELMORIN_LLM_SERVER_PORT: String(await free_loopback_port()),
    ...extra,
  };
}

async function stop_child(child) {
  child.kill('SIGTERM');
  if ((await within(exited(child), STOP_DEADLINE_MS)) === 'deadline') {
    child.kill('SIGKILL');
    await exited(child);
  }
}

// A copy of the built program in `folder`, with the files it ships beside itself.
export async function copy_program(folder) {
  await mkdir(folder, { recursive: true });
  const built = program_binary();
  await copyFile(built, path.join(folder, 'velmorin'));
  await chmod(path.join(folder, 'velmorin'), 0o755);
  await copyFile(path.join(path.dirname(built), 'THIRD_PARTY_NOTICES.txt'), path.join(folder, 'THIRD_PARTY_NOTICES.txt'));
  return path.join(folder, 'velmorin');
}

// `prepare` receives the data folder before the program starts, to put files in it; `env`
// adds variables to the program's environment; `binary`: another copy of the program than
// the one built. With `keyboard_on_display` the program watches the keyboard of the
// environment's X11 display while its page is still served to the test's browser: GTK may
// take only Wayland, which is absent, so it opens no window.
export async function start_program({ prepare, env: extra_env = {}, binary = program_binary(), keyboard_on_display = false } = {}) {
  const home = await mkdtemp(path.join(tmpdir(), 'velmorin-e2e-'));
  try {
    await prepare?.(path.join(home, '.velmorin'));
  } catch (error) {
    await rm(home, { recursive: true, force: true });
    throw error;
  }
  const env = await program_env(home, home, extra_env);
  delete env.WAYLAND_DISPLAY;
  if (keyboard_on_display) env.GDK_BACKEND = 'wayland';
  else delete env.DISPLAY;

  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => output.push(text));

  const urls = {};
  const lines = createInterface({ input: child.stdout });
  const ready = new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      output.push(`${line}\n`);
      const match = WINDOW_LINE.exec(line);
      if (match) urls[match[1]] = match[2];
      if (WINDOW_LABELS.every((label) => urls[label])) resolve();
    });
    child.once('error', reject);
    child.once('exit', (code, signal) =>
      reject(new Error(`the program ended (code ${code}, signal ${signal}) before announcing both windows`)),
    );
  });

  const program = {
    child,
    home,
    urls,
    output,
    data_dir: path.join(home, '.velmorin'),
    async stop() {
      await stop_child(child);
      await rm(home, { recursive: true, force: true });
    },
  };

  try {
    if ((await within(ready, START_DEADLINE_MS)) === 'deadline') throw new Error('the program did not announce both windows in time');
  } catch (error) {
    await program.stop();
    error.message += `\nprogram output:\n${output.join('')}`;
    throw error;
  }
  return program;
}

// A second instance on the X11 display of the environment, sharing the data folder of
// `program` (with its own single-instance socket, so both run): its keyboard, windows and
// overlay are the real desktop's, while `program` serves the page to a test's browser.
export async function start_program_on_display(program) {
  const runtime_dir = await mkdtemp(path.join(tmpdir(), 'velmorin-e2e-display-'));
  const child = spawn(program_binary(), [], {
    env: await program_env(program.home, runtime_dir, {}),
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return {
    async stop() {
      await stop_child(child);
      await rm(runtime_dir, { recursive: true, force: true });
    },
  };
}

// Launches `binary` again in the home folders of `program`, as the user would while it runs;
// resolves with its exit code, or 'still running' (and ends it) when it has not ended in time.
export async function launch_again(program, binary = program_binary()) {
  const env = await program_env(program.home, program.home, {});
  delete env.WAYLAND_DISPLAY;
  delete env.DISPLAY;
  const child = spawn(binary, [], { env, stdio: ['ignore', 'ignore', 'ignore'] });
  const code = new Promise((resolve) => child.once('exit', (exit_code) => resolve(exit_code)));
  if ((await within(code, START_DEADLINE_MS)) === 'deadline') {
    await stop_child(child);
    return 'still running';
  }
  return code;
}
