import { createParser, type EventSourceMessage } from 'eventsource-parser';

// The page talks to the program through the loopback bridge that served it: commands
// as POST /ipc/NAME, events as one text/event-stream from GET /events. The window's
// label and secret come from the URL fragment, which never reaches the server; the
// secret travels only in the Authorization header.

export interface WindowIdentity {
  label: string;
  key: string;
}

export interface BackendEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: BackendEvent<T>) => void;
export type Unsubscribe = () => void;
export type Fetcher = (input: string, init?: RequestInit) => Promise<Response>;

const RECONNECT_DELAY_MS = 1000;

export function read_window_identity(fragment: string): WindowIdentity | null {
  const params = new URLSearchParams(fragment.replace(/^#/, ''));
  const label = params.get('label');
  const key = params.get('key');
  return label && key ? { label, key } : null;
}

// The bridge decodes the name, so only characters that would break the path need
// escaping; ":" stays readable ("plugin:window%7Cminimize").
export function command_path(name: string): string {
  return `/ipc/${encodeURIComponent(name).replace(/%3A/gi, ':')}`;
}

// A refused call carries its reason as a JSON string; anything else is described by status.
function refusal_text(name: string, status: number, body: string): string {
  try {
    const reason: unknown = JSON.parse(body);
    if (typeof reason === 'string') return reason;
  } catch {
    // not JSON: fall through
  }
  return `Command ${name} failed with HTTP ${status}${body ? `: ${body}` : ''}`;
}

export class Bridge {
  private readonly handlers = new Map<string, Set<EventHandler<unknown>>>();
  private connection: Promise<void> | null = null;
  private abort: AbortController | null = null;
  private reconnect_timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly identity: WindowIdentity | null,
    private readonly fetcher: Fetcher,
  ) {}

  async current_window_label(): Promise<string> {
    return this.require_identity().label;
  }

  // Resolves with the command's JSON result; rejects with the error text.
  async invoke_command<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
    const { key } = this.require_identity();
    let response: Response;
    try {
      response = await this.fetcher(command_path(name), {
        method: 'POST',
        headers: { Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      });
    } catch (error) {
      throw `Command ${name} could not reach the program: ${String(error)}`;
    }
    const body = await response.text();
    if (!response.ok) throw refusal_text(name, response.status, body);
    return (body === '' ? null : JSON.parse(body)) as T;
  }

  // Resolves once the event stream is open, so nothing emitted afterwards is missed.
  async subscribe_event<T>(name: string, handler: EventHandler<T>): Promise<Unsubscribe> {
    const entry = handler as EventHandler<unknown>;
    let set = this.handlers.get(name);
    if (!set) this.handlers.set(name, (set = new Set()));
    set.add(entry);
    try {
      await this.ensure_connected();
    } catch (error) {
      this.remove_handler(name, entry);
      throw error;
    }
    let subscribed = true;
    return () => {
      if (!subscribed) return;
      subscribed = false;
      this.remove_handler(name, entry);
    };
  }

  private require_identity(): WindowIdentity {
    if (!this.identity) throw 'The page was opened without a window label and key';
    return this.identity;
  }

  private has_handlers(): boolean {
    return this.handlers.size > 0;
  }

  private remove_handler(name: string, handler: EventHandler<unknown>): void {
    const set = this.handlers.get(name);
    if (!set) return;
    set.delete(handler);
    if (set.size === 0) this.handlers.delete(name);
    if (!this.has_handlers()) this.disconnect();
  }

  private ensure_connected(): Promise<void> {
    if (!this.connection) {
      const connection = this.connect();
      this.connection = connection;
      connection.catch(() => {
        if (this.connection === connection) this.connection = null;
      });
    }
    return this.connection;
  }

  private async connect(): Promise<void> {
    const { key } = this.require_identity();
    const abort = new AbortController();
    this.abort = abort;
    const response = await this.fetcher('/events', {
      headers: { Authorization: `Bearer ${key}`, Accept: 'text/event-stream' },
      cache: 'no-store',
      signal: abort.signal,
    });
    if (!response.ok || !response.body) {
      const body = await response.text().catch(() => '');
      throw refusal_text('events', response.status, body);
    }
    void this.pump(response.body, abort);
  }

  private async pump(body: ReadableStream<Uint8Array>, abort: AbortController): Promise<void> {
    const parser = createParser({ onEvent: (message) => this.dispatch(message) });
    const decoder = new TextDecoder();
    const reader = body.getReader();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parser.feed(decoder.decode(value, { stream: true }));
      }
    } catch {
      // The stream broke; reconnect below unless we closed it ourselves.
    }
    if (abort.signal.aborted) return;
    console.warn('bridge: event stream ended, reconnecting');
    this.connection = null;
    this.abort = null;
    this.schedule_reconnect();
  }

  // Like EventSource: keep retrying after a pause while anyone listens.
  private schedule_reconnect(): void {
    if (this.reconnect_timer || !this.has_handlers()) return;
    this.reconnect_timer = setTimeout(() => {
      this.reconnect_timer = null;
      if (!this.has_handlers()) return;
      this.ensure_connected().catch(() => this.schedule_reconnect());
    }, RECONNECT_DELAY_MS);
  }

  private disconnect(): void {
    if (this.reconnect_timer) clearTimeout(this.reconnect_timer);
    this.reconnect_timer = null;
    this.abort?.abort();
    this.abort = null;
    this.connection = null;
  }

  private dispatch(message: EventSourceMessage): void {
    const name = message.event ?? 'message';
    const set = this.handlers.get(name);
    if (!set) return;
    let payload: unknown;
    try {
      payload = JSON.parse(message.data);
    } catch {
      console.warn(`bridge: event ${name} carried data that is not JSON`);
      return;
    }
    for (const handler of [...set]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(`Handler of event ${name} failed:`, error);
      }
    }
  }
}

let page_bridge: Bridge | null = null;

function bridge(): Bridge {
  page_bridge ??= new Bridge(read_window_identity(window.location.hash), (input, init) =>
    fetch(input, init),
  );
  return page_bridge;
}

export function invoke_command<T>(name: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke_command<T>(name, args);
}

export function subscribe_event<T>(name: string, handler: EventHandler<T>): Promise<Unsubscribe> {
  return bridge().subscribe_event<T>(name, handler);
}

export function current_window_label(): Promise<string> {
  return bridge().current_window_label();
}
