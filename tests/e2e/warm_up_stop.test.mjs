// The real program while its language-model server is still loading: quitting and the factory
// reset end that server at once instead of waiting out its start (20 s and more).
import assert from 'node:assert/strict';
import { chmod, copyFile, mkdir, mkdtemp, open, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { bridge_of } from './support/bridge_client.mjs';
import { wait_for } from './support/browser.mjs';
import { ONBOARDED_CONFIG, write_json } from './support/data_folder.mjs';
import { copy_program, free_loopback_port, start_program } from './support/program.mjs';

// About a second is what the user should wait; a stop that waits out the start takes its whole
// readiness wait (200 checks 100 ms apart: 20 s and more). The slowest answer seen under load: 0.6 s.
const ANSWER_BOUND_MS = 5_000;
// Only to report the time taken by a stop that waits out the start, instead of hanging.
const EXIT_WAIT_MS = 30_000;
// The smallest file the program takes for a language model (sparse, so it costs no disk).
const MODEL_BYTES = 52_428_800;

async function server_events(record, event) {
  const text = await readFile(record, 'utf8').catch(() => '');
  return text
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line))
    .filter((entry) => entry.event === event);
}

function process_gone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    return error.code === 'ESRCH';
  }
}

// A copy of the program with the stand-in server beside it, which answers "loading" for ever;
// `body` runs once the start-up warm-up is polling it.
async function while_warming_up(body) {
  const root = await mkdtemp(path.join(tmpdir(), 'velmorin-warm-up-'));
  const binary = await copy_program(path.join(root, 'app'));
  const server = path.join(root, 'app', 'llama-server');
  await copyFile(path.join(process.env.VELMORIN_FAKES_DIR, 'llama-server'), server);
  await chmod(server, 0o755);
  const record = path.join(root, 'server-record.jsonl');
  const port = String(await free_loopback_port());
  const program = await start_program({
    binary,
    env: {
      VELMORIN_LLM_SERVER_PORT: port,
      FAKE_LLAMA_SERVER_MODE: 'slow',
      FAKE_LLAMA_SERVER_LOADING: '1000000',
      FAKE_LLAMA_SERVER_RECORD: record,
    },
    prepare: async (data_dir) => {
      await write_json(data_dir, 'config.json', { ...ONBOARDED_CONFIG, llm_model: 'phi-3-mini.gguf' });
      await mkdir(path.join(data_dir, 'models'));
      const model = await open(path.join(data_dir, 'models', 'phi-3-mini.gguf'), 'w');
      await model.truncate(MODEL_BYTES);
      await model.close();
    },
  });
  try {
    await wait_for(async () => (await server_events(record, 'health')).length > 0, "the warm-up's health checks");
    const [started] = await server_events(record, 'start');
    // Its own port: on a port shared with a program of another test file, the health checks
    // reached that program's server.
    assert.equal(started.arguments[started.arguments.indexOf('--port') + 1], port);
    await body({ program, bridge: bridge_of(program), server_pid: started.pid });
  } catch (error) {
    error.message += `\nprogram output:\n${program.output.join('')}`;
    throw error;
  } finally {
    await program.stop();
    await rm(root, { recursive: true, force: true });
  }
}

describe('a stop during the language-model warm-up', () => {
  it('lets exit_app end the program at once', async () => {
    await while_warming_up(async ({ program, bridge, server_pid }) => {
      const ended = new Promise((resolve) => program.child.once('exit', (code, signal) => resolve({ code, signal })));
      const asked = performance.now();
      // The program ends before it answers.
      bridge.call('exit_app').catch(() => {});
      const outcome = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve('still running'), EXIT_WAIT_MS))]);
      const took = performance.now() - asked;
      assert.deepEqual(outcome, { code: 0, signal: null });
      assert.ok(took < ANSWER_BOUND_MS, `the program took ${Math.round(took)} ms to end`);
      await wait_for(() => process_gone(server_pid), 'the server process to end');
    });
  });

  it('lets the factory reset answer at once, with the server gone', async () => {
    await while_warming_up(async ({ program, bridge, server_pid }) => {
      const asked = performance.now();
      const reply = await bridge.call('reset_app_data', { deleteModels: false });
      const took = performance.now() - asked;
      assert.deepEqual(reply, { status: 200, body: null });
      assert.ok(took < ANSWER_BOUND_MS, `the reset took ${Math.round(took)} ms to answer`);
      assert.ok(process_gone(server_pid), 'the server process still runs');
      await wait_for(
        () => program.output.join('').includes("Background warm-up of 'phi-3-mini.gguf' failed: llama-server was stopped while starting"),
        'the warm-up to give up',
      );
    });
  });
});
