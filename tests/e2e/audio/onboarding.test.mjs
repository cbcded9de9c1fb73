// First-run setup against the real program with a fresh data folder, as a new user goes
// through it: the dashboard opens into the wizard, the microphone step hears a sound played
// into the virtual microphone of the private audio server, the model step installs the
// recommended pair, with the licence question first where the model needs it: the speech
// model is already in place (a stand-in cannot have the checksum whisper.cpp publishes for a
// real one) and the language model comes from a loopback model host, with visible progress, a
// cancel of a stalled download and a retry; the shortcut
// step hears speech while the shortcut is held with xdotool on the private X11 desktop, and
// "Launch Velmorin" saves the settings, shows the overlay and then the guided tour.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { copyFile, mkdir, mkdtemp, readFile, rm, truncate, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { describe, it } from 'node:test';
import { call_command, open_page, WAIT_MS } from '../support/browser.mjs';
import { start_model_server } from '../support/model_server.mjs';
import { copy_program, start_program } from '../support/program.mjs';
import { browser_suite } from '../support/suites.mjs';

const MIB = 1 << 20;
// Stand-in files of the sizes the presence checks accept: the language models served, the
// speech models of either profile placed in the data folder.
const FILES = {
  'Phi-3-mini-4k-instruct-q4.gguf': 51 * MIB,
  'gemma-2-2b-it-Q4_K_M.gguf': 51 * MIB,
};
const SPEECH_FILES = ['ggml-base.bin', 'ggml-small.bin'];
const PROFILES = {
  'Instant Velocity': { speech: 'base', language: 'gemma-2-2b.gguf', language_file: 'gemma-2-2b-it-Q4_K_M.gguf', licence: 'Gemma 2 2B licence' },
  'Balanced Precision': { speech: 'small', language: 'phi-3-mini.gguf', language_file: 'Phi-3-mini-4k-instruct-q4.gguf', licence: null },
};

async function place_speech_models(data_dir) {
  await mkdir(data_dir, { recursive: true });
  for (const name of SPEECH_FILES) {
    const file = path.join(data_dir, name);
    await writeFile(file, 'lmgg');
    await truncate(file, 11 * MIB);
  }
}

// A loud two-second tone as a 16 kHz mono WAV file.
async function tone_file() {
  const rate = 16_000;
  const samples = rate * 2;
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  for (let i = 0; i < samples; i += 1) wav.writeInt16LE(Math.round(Math.sin((2 * Math.PI * 440 * i) / rate) * 20_000), 44 + i * 2);
  const file = path.join(tmpdir(), `velmorin-tone-${process.pid}.wav`);
  await writeFile(file, wav);
  return file;
}

// Plays the file into the virtual microphone again and again until stopped.
function play_into_microphone(file) {
  let playing = true;
  let child = null;
  const loop = async () => {
    while (playing) {
      child = spawn('paplay', ['--device=micsink', file], { stdio: 'ignore' });
      await new Promise((resolve) => child.once('exit', resolve));
    }
  };
  const done = loop();
  return async () => {
    playing = false;
    child?.kill();
    await done;
  };
}

const run = promisify(execFile);
// What the listening stand-in engine answers once it has heard enough speech.
const PHRASE = 'The listening engine heard you speak.';

// A copy of the program with the stand-in speech engine in its bin folder, where it looks
// for its side programs.
async function program_with_listening_engine(folder) {
  const fakes = process.env.VELMORIN_FAKES_DIR;
  if (!fakes) throw new Error('VELMORIN_FAKES_DIR is not set (run the tests through tests/e2e/run BUILD_DIR)');
  const program = await copy_program(folder);
  await mkdir(path.join(folder, 'bin'));
  await copyFile(path.join(fakes, 'whisper-cli-listening'), path.join(folder, 'bin', 'whisper-cli'));
  return program;
}

// Spoken words as a WAV file.
async function speech_file(folder) {
  const file = path.join(folder, 'speech.wav');
  await run('espeak-ng', ['-s', '150', '-w', file, 'Testing my new dictation shortcut, one two three.']);
  return file;
}

// Keys held on the X11 display until released; a failing test leaves none held.
async function hold_keys(keys) {
  await run('xdotool', ['keydown', keys]);
  let held = true;
  return async () => {
    if (!held) return;
    held = false;
    await run('xdotool', ['keyup', keys]);
  };
}

async function pill_visible(page) {
  const reply = await call_command(page, 'plugin:window|is_visible', { label: 'ruridi-pill' });
  assert.equal(reply.status, 200);
  return reply.body;
}

async function read_config(data_dir) {
  return JSON.parse(await readFile(path.join(data_dir, 'config.json'), 'utf8'));
}

describe(
  'first-run setup against the real program',
  { skip: (!process.env.PULSE_SERVER && 'needs the private audio server') || (!process.env.DISPLAY && 'needs an X11 display') },
  () => {
    const suite = browser_suite();

    it('opens into the wizard, installs the recommended models, learns the shortcut and launches', async () => {
      const server = await start_model_server(FILES);
      const folder = await mkdtemp(path.join(tmpdir(), 'velmorin-first-run-'));
      const program = await start_program({
        binary: await program_with_listening_engine(path.join(folder, 'app')),
        prepare: place_speech_models,
        env: { HF_ENDPOINT: server.site },
        keyboard_on_display: true,
      });
      const tone = await tone_file();
      const speech = await speech_file(folder);
      const stop_sound = play_into_microphone(tone);
      let release_keys = async () => {};
      try {
        const page = await open_page(suite.browser, program.urls.main);
        const wizard = page.getByTestId('onboarding');
        await wizard.getByText('Speak at the speed of thought.').waitFor();
        // The tour comes after the setup, never under it.
        assert.equal(await page.getByTestId('guided-tour').count(), 0);
        await wizard.getByRole('button', { name: 'Set Up Velmorin' }).click();

        await wizard.getByText('Signal detected').waitFor();
        await stop_sound();
        await wizard.getByRole('button', { name: 'Continue' }).click();

        // The recommendation decides the setup; wait for it before reading the choice.
        await wizard.getByText('Checking this PC…').waitFor({ state: 'detached' });
        const chosen = await wizard.getByRole('radio', { checked: true }).locator('.onboarding-profile-name').textContent();
        const profile = PROFILES[chosen];
        const release = server.hold(profile.language_file);
        const speech_row = wizard.getByTestId(`setup-row-${profile.speech}`);
        const language_row = wizard.getByTestId(`setup-row-${profile.language}`);
        await wizard.getByRole('button', { name: 'Download & Set Up' }).click();
        if (profile.licence) {
          const licence = page.getByRole('dialog', { name: profile.licence });
          await licence.getByRole('checkbox').check();
          await licence.getByRole('button', { name: 'Accept' }).click();
        }
        await speech_row.getByText('Ready').waitFor();
        await language_row.getByText(/^Downloading… \d+% · [\d.]+ MB \/ 51 MB$/).waitFor();

        // The body stays held: the cancel must end the download without more data.
        await wizard.getByRole('button', { name: 'Cancel download' }).click();
        await language_row.getByText('Cancelled').waitFor();
        release();
        await wizard.getByRole('button', { name: 'Retry Download' }).click();
        await speech_row.getByText('Ready').waitFor({ timeout: 4 * WAIT_MS });
        await language_row.getByText('Ready').waitFor({ timeout: 4 * WAIT_MS });

        await wizard.getByRole('button', { name: 'Continue' }).click();
        await wizard.getByText('Learn your shortcut').waitFor();
        const chosen_models = await read_config(program.data_dir);
        assert.deepEqual(
          [chosen_models.model_size, chosen_models.llm_model, chosen_models.has_onboarded],
          [profile.speech, profile.language, false],
        );

        // A trial dictation: the default shortcut (Win + Alt) held while speech plays.
        await wizard.getByRole('img', { name: 'Shortcut: Win + Alt' }).waitFor();
        release_keys = await hold_keys('super+alt');
        await wizard.locator('.onboarding-mini-pill.is-recording').waitFor();
        await run('paplay', ['--device=micsink', speech]);
        await release_keys();
        const result = wizard.getByTestId('shortcut-result');
        await result.getByText(`“${PHRASE}”`).waitFor({ timeout: 4 * WAIT_MS });
        await result.getByText('Shortcut learned').waitFor();
        await wizard.getByRole('button', { name: 'Continue' }).click();

        await wizard.getByText('You’re ready to write').waitFor();
        await wizard.getByText('Hold Win + Alt to speak anywhere').waitFor();
        assert.equal(await pill_visible(page), false);
        await wizard.getByRole('button', { name: 'Launch Velmorin' }).click();

        await wizard.waitFor({ state: 'detached' });
        await page.getByText('Welcome to Velmorin!').waitFor();
        await page.getByTestId('guided-tour').getByText('Runs Silently in Background').waitFor();
        assert.equal(await pill_visible(page), true);
        const config = await read_config(program.data_dir);
        assert.deepEqual(
          [config.has_onboarded, config.guided_tour_completed, config.model_size, config.llm_model],
          [true, false, profile.speech, profile.language],
        );
        assert.deepEqual(page.failures, []);
      } finally {
        await release_keys();
        await stop_sound();
        await Promise.all(suite.browser.context.pages().map((page) => page.close()));
        await program.stop();
        await server.close();
        await rm(tone, { force: true });
        await rm(folder, { recursive: true, force: true });
      }
    });
  },
);
