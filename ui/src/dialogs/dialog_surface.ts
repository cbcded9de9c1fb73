import { createContext } from 'react';

// A class that every dialog frame opened below a provider adds to its backdrop: a dialog
// is attached to the body, outside the component that opened it, yet should take that
// component's colours (first-run setup is light by default).
export const DialogSurface = createContext('');
