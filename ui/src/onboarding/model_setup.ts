import { find_llm_card, find_whisper_card, type ModelCard } from '../models/model_cards';
import { format_bytes } from '../format';

export type ProfileKey = 'power' | 'efficient';

export interface SetupProfile {
  key: ProfileKey;
  name: string;
  speech: string;
  language: string;
  description: string;
}

export const SETUP_PROFILES: readonly SetupProfile[] = [
  {
    key: 'power',
    name: 'Balanced Precision',
    speech: 'small',
    language: 'phi-3-mini.gguf',
    description: 'Higher accuracy and detailed formatting.',
  },
  {
    key: 'efficient',
    name: 'Instant Velocity',
    speech: 'base',
    language: 'gemma-2-2b.gguf',
    description: 'Faster responses with a smaller memory footprint.',
  },
];

export function find_profile(key: ProfileKey): SetupProfile {
  return SETUP_PROFILES.find((profile) => profile.key === key) ?? SETUP_PROFILES[1];
}

export function speech_card(profile: SetupProfile): ModelCard {
  return find_whisper_card(profile.speech) as ModelCard;
}

export function language_card(profile: SetupProfile): ModelCard {
  return find_llm_card(profile.language) as ModelCard;
}

export type SetupStatusName = 'checking' | 'missing' | 'queued' | 'downloading' | 'finalizing' | 'ready' | 'failed' | 'cancelled';

export interface ModelSetupStatus {
  status: SetupStatusName;
  percent: number;
  downloaded: number;
  total: number;
}

export class SetupDownloadError extends Error {
  constructor(
    message: string,
    readonly cancelled: boolean,
  ) {
    super(message);
  }
}

export interface HardwareRecommendation {
  profile: string;
  reason: string;
  specs_summary: string;
  use_gpu: boolean;
}

export interface SetupState {
  recommendation: HardwareRecommendation | null;
  chosen: ProfileKey;
  statuses: Readonly<Record<string, ModelSetupStatus>>;
  busy: boolean;
  error: string | null;
}

export const INTERRUPTED = 'Download was interrupted. Please retry.';
export const NOT_VERIFIED = 'The downloaded file could not be verified. Please retry.';
const CHECKING: ModelSetupStatus = { status: 'checking', percent: 0, downloaded: 0, total: 0 };
const READY: ModelSetupStatus = { status: 'ready', percent: 100, downloaded: 0, total: 0 };
const IN_FLIGHT = new Set<SetupStatusName>(['queued', 'downloading', 'finalizing']);

export function status_of(state: SetupState, key: string): ModelSetupStatus {
  return state.statuses[key] ?? CHECKING;
}

export function both_ready(state: SetupState): boolean {
  const profile = find_profile(state.chosen);
  return status_of(state, profile.speech).status === 'ready' && status_of(state, profile.language).status === 'ready';
}

export function gpu_choice(state: SetupState): boolean {
  return state.recommendation?.use_gpu === true;
}

export function licence_declined_text(name: string): string {
  return `${name} can't be downloaded until you accept its licence. Accept it, or pick the other setup.`;
}

// The line under a model row while its download runs, or null.
export function progress_text(status: ModelSetupStatus): string | null {
  if (status.status === 'finalizing') return 'Finalizing…';
  if (status.status !== 'downloading') return null;
  if (status.total <= 0) return 'Connecting…';
  return `Downloading… ${Math.round(status.percent)}% · ${format_bytes(status.downloaded)} / ${format_bytes(status.total)}`;
}

export interface DownloadProgressPayload {
  model: string;
  percent: number;
  downloaded: number;
  total: number;
  phase?: string;
}

export interface DownloadOutcomePayload {
  model: string;
  message?: string;
  cancelled?: boolean;
}

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
type EnsureAccepted = (card: ModelCard) => Promise<boolean>;

interface Waiter {
  resolve: () => void;
  reject: (error: SetupDownloadError) => void;
}

// The model-setup step's work: the recommendation, the presence of the chosen pair and
// the setup run, one download at a time, each ended by the backend's outcome event.
// Every change produces a new state handed to `changed`.
export class ModelSetup {
  state: SetupState = { recommendation: null, chosen: 'efficient', statuses: {}, busy: false, error: null };
  private readonly waiters = new Map<string, Waiter>();
  private current: string | null = null;
  private choices = 0;

  constructor(
    private readonly invoke: Invoke,
    private readonly ensureAccepted: EnsureAccepted,
    private readonly changed: (state: SetupState) => void,
  ) {}

  private update(change: Partial<SetupState>): void {
    this.state = { ...this.state, ...change };
    this.changed(this.state);
  }

  private set_status(key: string, status: ModelSetupStatus): void {
    this.update({ statuses: { ...this.state.statuses, [key]: status } });
  }

  private profile(): SetupProfile {
    return find_profile(this.state.chosen);
  }

  start(): void {
    void this.load_recommendation();
    void this.check_presence();
  }

  private async load_recommendation(): Promise<void> {
    try {
      const recommendation = (await this.invoke('get_hardware_recommendation')) as HardwareRecommendation;
      this.update({ recommendation });
      // A run in progress keeps the pair it is installing.
      if (!this.state.busy) this.choose(recommendation.profile === 'power' ? 'power' : 'efficient');
    } catch (error) {
      console.error('Failed to get hardware recommendation:', error);
    }
  }

  choose(key: ProfileKey): void {
    if (this.state.busy || key === this.state.chosen) return;
    this.update({ chosen: key });
    void this.check_presence();
  }

  async check_presence(): Promise<void> {
    const choice = ++this.choices;
    const profile = this.profile();
    try {
      const [speech, language] = await Promise.all([this.speech_installed(profile), this.language_installed(profile)]);
      if (choice !== this.choices) return;
      this.note_presence(profile.speech, speech);
      this.note_presence(profile.language, language);
    } catch (error) {
      console.error('Model check error:', error);
    }
  }

  private note_presence(key: string, installed: boolean): void {
    const now = status_of(this.state, key);
    if (IN_FLIGHT.has(now.status)) return;
    if (installed) return this.set_status(key, READY);
    const kept = now.status === 'failed' || now.status === 'cancelled' ? now.status : 'missing';
    this.set_status(key, { ...now, status: kept });
  }

  private async speech_installed(profile: SetupProfile): Promise<boolean> {
    return (await this.invoke('check_model_exists', { modelSize: profile.speech })) === true;
  }

  private async language_installed(profile: SetupProfile): Promise<boolean> {
    return (await this.invoke('check_llm_exists', { modelName: profile.language })) === true;
  }

  on_progress(payload: DownloadProgressPayload): void {
    if (!this.waiters.has(payload.model)) return;
    this.set_status(payload.model, {
      status: payload.phase === 'finalizing' ? 'finalizing' : 'downloading',
      percent: Math.min(100, Math.max(0, Number(payload.percent) || 0)),
      downloaded: Number(payload.downloaded) || 0,
      total: Number(payload.total) || 0,
    });
  }

  on_complete(payload: DownloadOutcomePayload): void {
    const waiter = this.waiters.get(payload.model);
    this.waiters.delete(payload.model);
    waiter?.resolve();
  }

  on_error(payload: DownloadOutcomePayload): void {
    const waiter = this.waiters.get(payload.model);
    this.waiters.delete(payload.model);
    waiter?.reject(new SetupDownloadError(payload.message || INTERRUPTED, payload.cancelled === true));
  }

  cancel(): void {
    if (this.current) this.invoke('cancel_download', { modelName: this.current }).catch(() => undefined);
  }

  private async download(key: string, command: string, args: Record<string, unknown>, installed: () => Promise<boolean>) {
    this.set_status(key, { status: 'downloading', percent: 0, downloaded: 0, total: 0 });
    this.current = key;
    const outcome = new Promise<void>((resolve, reject) => this.waiters.set(key, { resolve, reject }));
    // The outcome may arrive before the command's reply; it is awaited below.
    outcome.catch(() => undefined);
    await this.invoke(command, args);
    await outcome;
    // The row stays current until the file is confirmed, so a missing file marks it failed.
    if (!(await installed())) throw new SetupDownloadError(NOT_VERIFIED, false);
    this.current = null;
    this.set_status(key, { ...status_of(this.state, key), status: 'ready', percent: 100 });
  }

  async run(): Promise<void> {
    if (this.state.busy) return;
    const profile = this.profile();
    this.update({ error: null });
    try {
      if (!(await this.language_installed(profile))) {
        const card = language_card(profile);
        if (!(await this.ensureAccepted(card))) {
          this.update({ error: licence_declined_text(card.name) });
          return;
        }
      }
    } catch (error) {
      console.error('Model check error:', error);
      this.update({ error: INTERRUPTED });
      return;
    }
    this.update({ busy: true });
    try {
      if (await this.speech_installed(profile)) {
        this.set_status(profile.speech, READY);
      } else {
        if (!(await this.language_installed(profile))) this.set_status(profile.language, { ...CHECKING, status: 'queued' });
        await this.download(profile.speech, 'download_missing_model', { modelSize: profile.speech }, () => this.speech_installed(profile));
      }
      if (await this.language_installed(profile)) {
        this.set_status(profile.language, READY);
      } else {
        await this.download(profile.language, 'download_llm', { modelName: profile.language }, () => this.language_installed(profile));
      }
    } catch (caught) {
      this.fail(profile, caught instanceof SetupDownloadError ? caught : new SetupDownloadError(INTERRUPTED, false));
    } finally {
      this.update({ busy: false });
    }
  }

  private fail(profile: SetupProfile, error: SetupDownloadError): void {
    if (this.current) {
      const key = this.current;
      this.waiters.delete(key);
      this.current = null;
      this.set_status(key, { ...status_of(this.state, key), status: error.cancelled ? 'cancelled' : 'failed' });
    }
    for (const key of [profile.speech, profile.language]) {
      const now = status_of(this.state, key);
      if (now.status === 'queued') this.set_status(key, { ...now, status: 'missing' });
    }
    this.update({ error: error.cancelled ? null : error.message });
  }
}
