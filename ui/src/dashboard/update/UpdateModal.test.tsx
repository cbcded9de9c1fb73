import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { LazyMotion, domAnimation } from 'motion/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../test/fake_bridge';

const KEY = 'ad'.repeat(32);
const CHECK = '/ipc/plugin:updater%7Ccheck';
const INSTALL = '/ipc/plugin:updater%7Cdownload_and_install';
const RESTART = '/ipc/plugin:process%7Crestart';
const RELEASE = { available: true, version: '1.2.0', body: '- Faster start\n<b>Fixed</b> paste' };

// Turns of the event loop until the condition holds; exit animations take real time.
async function settle(condition: () => boolean, what: string): Promise<void> {
  const deadline = Date.now() + 10_000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await act(() => new Promise<void>((resolve) => setImmediate(resolve)));
  }
}

// The dialog with the page's bridge answering through `fake`; the install call is held open
// until the test lets it answer.
async function open_dialog(fake: FakeBridge) {
  let finish_install: (reply: { status: number; body: unknown }) => void = () => {};
  const fetch = (path: string, init?: RequestInit) => {
    if (path !== INSTALL) return fake.fetch(path, init);
    fake.calls.push({ path, method: 'POST', authorization: null, body: {} });
    return new Promise<Response>((resolve) => {
      finish_install = ({ status, body }) => resolve(new Response(JSON.stringify(body), { status }));
    });
  };
  window.location.hash = `#label=main&key=${KEY}`;
  vi.stubGlobal('fetch', fetch);
  vi.resetModules();
  const { UpdateModal, UPDATE_CHECK_DELAY_MS } = await import('./UpdateModal');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  const view = render(
    <LazyMotion features={domAnimation} strict>
      <UpdateModal />
    </LazyMotion>,
  );
  return {
    view,
    wait_for_check: async () => {
      act(() => vi.advanceTimersByTime(UPDATE_CHECK_DELAY_MS));
      await settle(() => fake.calls.some((call) => call.path === CHECK), 'the update check');
    },
    answer_install: (reply: { status: number; body: unknown }) => act(() => finish_install(reply)),
  };
}

function calls(fake: FakeBridge, path: string) {
  return fake.calls.filter((call) => call.path === path);
}

function progress(fake: FakeBridge, ...payloads: object[]) {
  act(() => fake.push(...payloads.map((payload) => `event: updater-progress\ndata: ${JSON.stringify(payload)}\n\n`)));
}

function text_of(test_id: string): string | null {
  return screen.queryByTestId(test_id)?.textContent ?? null;
}

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('UpdateModal', () => {
  it('checks once, 2500 ms after it is mounted, and shows the release with its notes as text', async () => {
    const fake = new FakeBridge().reply(CHECK, { status: 200, body: RELEASE });
    const dialog = await open_dialog(fake);
    act(() => vi.advanceTimersByTime(2499));
    await settle(() => true, 'a turn');
    expect(calls(fake, CHECK)).toHaveLength(0);
    await dialog.wait_for_check();
    await settle(() => screen.queryByTestId('update-modal') !== null, 'the dialog');

    expect(text_of('update-version')).toBe('v1.2.0');
    const notes = screen.getByTestId('update-notes');
    expect([...notes.querySelectorAll('li')].map((item) => item.textContent)).toEqual([
      'Faster start',
      '<b>Fixed</b> paste',
    ]);
    expect(notes.querySelector('b')).toBeNull();
    expect(screen.getByText('A new software update is ready to install')).toBeTruthy();
    expect(screen.getByText('Cryptographically verified & signed update package')).toBeTruthy();
    expect(calls(fake, CHECK)).toHaveLength(1);
  });

  it.each([
    ['up to date', { status: 200, body: null }, null],
    ['failing', { status: 400, body: 'Updates are not configured in this build.' }, 'Updates are not configured in this build.'],
  ])('stays invisible when the check is %s', async (_what, reply, logged) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge().reply(CHECK, reply);
    const dialog = await open_dialog(fake);
    await dialog.wait_for_check();
    await settle(() => !logged || error.mock.calls.length > 0, 'the log line');
    expect(screen.queryByTestId('update-modal')).toBeNull();
    expect(error.mock.calls).toEqual(logged ? [['Failed to check for updates:', logged]] : []);
  });

  it('makes no check when it goes away before the delay', async () => {
    const fake = new FakeBridge().reply(CHECK, { status: 200, body: RELEASE });
    const dialog = await open_dialog(fake);
    act(() => vi.advanceTimersByTime(1000));
    dialog.view.unmount();
    act(() => vi.advanceTimersByTime(5000));
    await settle(() => true, 'a turn');
    expect(calls(fake, CHECK)).toHaveLength(0);
  });

  it('shows the download in percent and sizes, then the restart state', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge().reply(CHECK, { status: 200, body: RELEASE });
    const dialog = await open_dialog(fake);
    await dialog.wait_for_check();
    await settle(() => screen.queryByText(/Download & Install/) !== null, 'the install button');
    fireEvent.click(screen.getByText(/Download & Install/));
    await settle(() => fake.streams.length === 1 && calls(fake, INSTALL).length === 1, 'the install call');

    expect(screen.queryByLabelText('Dismiss update')).toBeNull();
    expect(screen.queryByText('Remind Me Later')).toBeNull();
    // Bytes without a size: no percent yet.
    progress(fake, { event: 'Started' }, { event: 'Progress', chunkLength: 4096 });
    await settle(() => text_of('update-meta') === 'Preparing package...', 'the meta line');
    expect(text_of('update-percent')).toBe('0%');
    expect(screen.getByText(/Downloading update package\.\.\./)).toBeTruthy();

    // A fresh start with a size.
    progress(fake, { event: 'Started', contentLength: 10_000_000 }, { event: 'Progress', chunkLength: 4_995_904 });
    await settle(() => text_of('update-percent') === '50%', 'half the package');
    expect(text_of('update-meta')).toBe('4.8 MB of 9.5 MB');
    expect(screen.getByText('Automatic restart after install')).toBeTruthy();

    progress(fake, { event: 'Progress', chunkLength: 5_000_000 }, { event: 'Finished' });
    await settle(() => screen.queryByText('Ready to restart') !== null, 'the restart state');
    expect(text_of('update-percent')).toBe('100%');

    // Where the install returns, the restart is asked for, and the access rules refuse it.
    fake.reply(RESTART, { status: 400, body: 'Command plugin:process|restart not allowed by ACL' });
    dialog.answer_install({ status: 200, body: null });
    await settle(() => text_of('update-error') !== null, 'the error banner');
    expect(calls(fake, RESTART)).toHaveLength(1);
    expect(text_of('update-error')).toBe('Update failed: Command plugin:process|restart not allowed by ACL');
    expect(screen.getByText(/Download & Install/)).toBeTruthy();
    expect(screen.queryByTestId('update-progress')).toBeNull();
  });

  it.each([
    ["The update's signature does not match the package.", false],
    ['The new version ended before it served (exit code 3). The update was undone.', true],
  ])('shows a failed install with its reason and offers it again: %s', async (reason, downloaded) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = new FakeBridge().reply(CHECK, { status: 200, body: RELEASE });
    const dialog = await open_dialog(fake);
    await dialog.wait_for_check();
    await settle(() => screen.queryByText(/Download & Install/) !== null, 'the install button');
    fireEvent.click(screen.getByText(/Download & Install/));
    await settle(() => fake.streams.length === 1 && calls(fake, INSTALL).length === 1, 'the install call');
    if (downloaded) {
      // The package came whole; the new version then failed to start.
      progress(fake, { event: 'Started', contentLength: 1000 }, { event: 'Progress', chunkLength: 1000 }, { event: 'Finished' });
      await settle(() => screen.queryByText('Ready to restart') !== null, 'the restart state');
    }
    dialog.answer_install({ status: 400, body: reason });
    await settle(() => text_of('update-error') !== null, 'the error banner');
    expect(text_of('update-error')).toBe(`Update failed: ${reason}`);
    expect(error).toHaveBeenCalledWith('Update failed:', reason);
    expect(calls(fake, RESTART)).toHaveLength(0);

    fireEvent.click(screen.getByText(/Download & Install/));
    await settle(() => calls(fake, INSTALL).length === 2, 'the second attempt');
    expect(text_of('update-error')).toBeNull();
    // The second attempt's progress starts afresh.
    expect(screen.getByText(/Downloading update package\.\.\./)).toBeTruthy();
    expect(text_of('update-percent')).toBe('0%');
    expect(text_of('update-meta')).toBe('Preparing package...');
  });

  it.each([
    ['Remind Me Later', () => fireEvent.click(screen.getByText('Remind Me Later'))],
    ['the close button', () => fireEvent.click(screen.getByLabelText('Dismiss update'))],
    ['Escape', () => fireEvent.keyDown(window, { key: 'Escape' })],
  ])('is dismissed by %s for the rest of the page load', async (_what, dismiss) => {
    const fake = new FakeBridge().reply(CHECK, { status: 200, body: RELEASE });
    const dialog = await open_dialog(fake);
    await dialog.wait_for_check();
    await settle(() => screen.queryByTestId('update-modal') !== null, 'the dialog');
    dismiss();
    await settle(() => screen.queryByTestId('update-modal') === null, 'the dialog to go');

    // The window comes back into focus; the page stays loaded and asks nothing again.
    act(() => window.dispatchEvent(new Event('focus')));
    act(() => vi.advanceTimersByTime(10_000));
    await settle(() => true, 'a turn');
    expect(screen.queryByTestId('update-modal')).toBeNull();
    expect(calls(fake, CHECK)).toHaveLength(1);
  });
});
