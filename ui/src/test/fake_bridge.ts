import type { Fetcher } from '../platform/bridge';

export interface RecordedCall {
  path: string;
  method: string;
  authorization: string | null;
  body: unknown;
}

type Reply = { status: number; body: unknown } | ((args: unknown) => { status: number; body: unknown });

// Answers the page's requests the way the program's loopback bridge does, and lets a
// test push raw text/event-stream bytes to every open event stream.
export class FakeBridge {
  readonly calls: RecordedCall[] = [];
  readonly streams: ReadableStreamDefaultController<Uint8Array>[] = [];
  events_status = 200;
  private readonly replies = new Map<string, Reply>();
  private readonly held = new Map<string, Promise<void>>();
  private readonly encoder = new TextEncoder();

  reply(path: string, reply: Reply): this {
    this.replies.set(path, reply);
    return this;
  }

  // Holds the answers to one path back until the returned release is called.
  hold(path: string): () => void {
    let release = () => {};
    this.held.set(path, new Promise<void>((resolve) => (release = resolve)));
    return () => {
      this.held.delete(path);
      release();
    };
  }

  readonly fetch: Fetcher = async (path, init = {}) => {
    const headers = new Headers(init.headers);
    const method = init.method ?? 'GET';
    const body = typeof init.body === 'string' ? JSON.parse(init.body) : undefined;
    this.calls.push({ path, method, authorization: headers.get('Authorization'), body });
    if (path === '/events') return this.open_stream(init.signal ?? undefined);
    await this.held.get(path);
    const reply = this.replies.get(path) ?? { status: 400, body: `Command ${path} not found` };
    const { status, body: answer } = typeof reply === 'function' ? reply(body) : reply;
    return new Response(JSON.stringify(answer), { status });
  };

  // Sends raw stream text, split into the given pieces, to every open stream.
  push(...pieces: string[]): void {
    for (const controller of this.streams) {
      for (const piece of pieces) controller.enqueue(this.encoder.encode(piece));
    }
  }

  end_streams(): void {
    for (const controller of this.streams.splice(0)) controller.close();
  }

  private open_stream(signal?: AbortSignal): Response {
    if (this.events_status !== 200) {
      return new Response(JSON.stringify('unauthorized'), { status: this.events_status });
    }
    const streams = this.streams;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        streams.push(controller);
        signal?.addEventListener('abort', () => {
          streams.splice(streams.indexOf(controller), 1);
          controller.error(new DOMException('aborted', 'AbortError'));
        });
      },
    });
    return new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } });
  }
}

// Resolves once the condition holds, checking after each turn of the event loop.
export async function until(condition: () => boolean, what: string): Promise<void> {
  for (let turn = 0; turn < 1000; turn++) {
    if (condition()) return;
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  throw new Error(`timed out waiting for ${what}`);
}
