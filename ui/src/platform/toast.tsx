import { type ReactNode } from 'react';
import toast, { Toaster } from 'react-hot-toast';

export type ToastKind = 'success' | 'error' | 'loading' | 'plain';

export interface ToastOptions {
  // A toast with the id of one still showing replaces it in place.
  id?: string;
  icon?: string;
}

// How long each kind stays; a loading toast stays until one with its id replaces it.
export const TOAST_DURATION_MS: Record<ToastKind, number> = {
  success: 2000,
  error: 4000,
  loading: Infinity,
  plain: 4000,
};

// The notifier keeps at most 20 toasts (the library's own limit).
export function show_toast(kind: ToastKind, message: string, options: ToastOptions = {}): string {
  const settings = { ...options, duration: TOAST_DURATION_MS[kind] };
  switch (kind) {
    case 'success':
      return toast.success(message, settings);
    case 'error':
      return toast.error(message, settings);
    case 'loading':
      return toast.loading(message, settings);
    case 'plain':
      return toast(message, settings);
  }
}

// The toasts' one place on the page: the dashboard's bottom right. Messages are plain
// strings, so outside text shows as text.
export function PageToaster(): ReactNode {
  return (
    <Toaster
      position="bottom-right"
      toastOptions={{
        className: 'page-toast',
        style: {
          background: 'var(--bg-surface)',
          color: 'var(--text-primary)',
          border: '1px solid var(--border-color)',
          fontSize: '13px',
        },
      }}
    />
  );
}
