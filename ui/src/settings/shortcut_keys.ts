import { format_hotkey_label } from '../format';

// The names the program's hotkey thread gives keys, by virtual-key code. The browser's
// keyCode carries the same codes (letters follow the layout), so a recorded key is saved
// under the name the thread will look for, whatever character the key types.
const KEY_NAMES: Record<number, string> = {
  0x08: 'Backspace',
  0x09: 'Tab',
  0x0d: 'Enter',
  0x14: 'CapsLock',
  0x1b: 'Escape',
  0x20: 'Space',
  0x21: 'PageUp',
  0x22: 'PageDown',
  0x23: 'End',
  0x24: 'Home',
  0x25: 'Left',
  0x26: 'Up',
  0x27: 'Right',
  0x28: 'Down',
  0x2d: 'Insert',
  0x2e: 'Delete',
  0x6a: 'NumpadMultiply',
  0x6b: 'NumpadAdd',
  0x6d: 'NumpadSubtract',
  0x6e: 'NumpadDecimal',
  0x6f: 'NumpadDivide',
  0x92: 'NumpadEquals',
  0xba: 'Semicolon',
  0xbb: 'Equal',
  0xbc: 'Comma',
  0xbd: 'Minus',
  0xbe: 'Dot',
  0xbf: 'Slash',
  0xc0: 'Grave',
  0xdb: 'LeftBracket',
  0xdc: 'BackSlash',
  0xdd: 'RightBracket',
  0xde: 'Apostrophe',
};
for (let digit = 0; digit <= 9; digit++) {
  KEY_NAMES[0x30 + digit] = `Key${digit}`;
  KEY_NAMES[0x60 + digit] = `Numpad${digit}`;
}
for (let letter = 0; letter < 26; letter++) KEY_NAMES[0x41 + letter] = String.fromCharCode(0x41 + letter);
for (let f = 1; f <= 20; f++) KEY_NAMES[0x6f + f] = `F${f}`;

export function key_name_for_code(code: number): string | null {
  return KEY_NAMES[code] ?? null;
}

// The hotkey thread names a punctuation or digit key only when the layout puts that very
// character on the key's first level, while the browser reports the code for other
// layouts' characters on those keys too (the German "ü" as the semicolon key). Without
// Shift the key value is that first level; with Shift only the US layout's pairs are known.
const CHARACTERS_BY_CODE: Record<number, [string, string]> = {
  0xba: [';', ':'],
  0xbb: ['=', '+'],
  0xbc: [',', '<'],
  0xbd: ['-', '_'],
  0xbe: ['.', '>'],
  0xbf: ['/', '?'],
  0xc0: ['`', '~'],
  0xdb: ['[', '{'],
  0xdc: ['\\', '|'],
  0xdd: [']', '}'],
  0xde: ["'", '"'],
};

function key_sits_on_first_level(code: number, key: string, shift: boolean): boolean {
  if (code >= 0x30 && code <= 0x39) {
    const digit = String(code - 0x30);
    // Shifted, a layout with digits on the first level shows punctuation; one that shows
    // the digit keeps something else on the first level.
    return shift ? !/^[\p{L}\p{N}]$/u.test(key) : key === digit;
  }
  const characters = CHARACTERS_BY_CODE[code];
  if (!characters) return true;
  return key === characters[shift ? 1 : 0];
}

// Key names shown as people know the keys; names not listed show as they are (F9, Space).
const KEY_LABELS: Record<string, string> = {
  UP: '↑',
  DOWN: '↓',
  LEFT: '←',
  RIGHT: '→',
  SEMICOLON: ';',
  EQUAL: '=',
  COMMA: ',',
  MINUS: '-',
  DOT: '.',
  SLASH: '/',
  GRAVE: '`',
  LEFTBRACKET: '[',
  BACKSLASH: '\\',
  RIGHTBRACKET: ']',
  APOSTROPHE: "'",
  NUMPADMULTIPLY: 'Num *',
  NUMPADADD: 'Num +',
  NUMPADSUBTRACT: 'Num -',
  NUMPADDECIMAL: 'Num .',
  NUMPADDIVIDE: 'Num /',
  NUMPADEQUALS: 'Num =',
};
for (let digit = 0; digit <= 9; digit++) {
  KEY_LABELS[`KEY${digit}`] = String(digit);
  KEY_LABELS[`NUMPAD${digit}`] = `Num ${digit}`;
}

// The hotkey text for display: modifiers as format_hotkey_label shows them, key names as
// the keys' own characters and arrows.
export function shortcut_label(hotkey: string | null | undefined): string {
  if (!hotkey) return '';
  return hotkey
    .split('+')
    .map((token) => KEY_LABELS[token.trim().toUpperCase()] ?? format_hotkey_label(token))
    .join('+');
}

// Keys that only modify: never a shortcut's key of their own.
const MODIFIER_KEYS = new Set(['CONTROL', 'ALT', 'SHIFT', 'META', 'ALTGRAPH', 'OS', 'SUPER', 'HYPER']);

// The main block's digit and punctuation keys by their place (KeyboardEvent.code), under
// the codes of the keys a US layout has there.
const CODES_BY_PLACE: Record<string, number> = {
  Semicolon: 0xba,
  Equal: 0xbb,
  Comma: 0xbc,
  Minus: 0xbd,
  Period: 0xbe,
  Slash: 0xbf,
  Backquote: 0xc0,
  BracketLeft: 0xdb,
  Backslash: 0xdc,
  BracketRight: 0xdd,
  Quote: 0xde,
};
for (let digit = 0; digit <= 9; digit++) CODES_BY_PLACE[`Digit${digit}`] = 0x30 + digit;

// WebKitGTK gives a shifted key the code of the US key that types the shifted character (a
// German Shift+2 types '"' and reports the apostrophe key, Shift+6 types '&' and reports 7),
// while the hotkey thread names the key by its unshifted character. The key's place says
// which key it is; the first-level check below still refuses layouts that differ there.
function key_code(event: RecordedKey): number {
  if (event.shiftKey) return CODES_BY_PLACE[event.code ?? ''] ?? event.keyCode;
  return event.keyCode;
}

export interface RecordedKey {
  key: string;
  keyCode: number;
  code?: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

export type RecorderStep =
  | { kind: 'cancel' }
  | { kind: 'pending'; keys: string[] }
  | { kind: 'refused'; keys: string[]; key: string }
  | { kind: 'complete'; keys: string[]; hotkey: string };

// One key-down while a shortcut is being recorded.
export function record_key(event: RecordedKey): RecorderStep {
  const key = event.key.toUpperCase();
  if (key === 'ESCAPE') return { kind: 'cancel' };
  const keys: string[] = [];
  if (event.ctrlKey) keys.push('CTRL');
  if (event.altKey) keys.push('ALT');
  if (event.shiftKey) keys.push('SHIFT');
  if (event.metaKey) keys.push('WIN');
  if (!MODIFIER_KEYS.has(key)) {
    const code = key_code(event);
    const name = key_name_for_code(code);
    if (!name || !key_sits_on_first_level(code, event.key, event.shiftKey)) {
      return { kind: 'refused', keys, key: event.key };
    }
    if (!keys.includes(name)) keys.push(name);
  }
  const complete = keys.length >= 2 || (keys.length === 1 && !['CTRL', 'ALT', 'SHIFT', 'WIN'].includes(keys[0]));
  return complete ? { kind: 'complete', keys, hotkey: keys.join('+') } : { kind: 'pending', keys };
}
