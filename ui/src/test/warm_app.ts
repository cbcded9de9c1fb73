import { beforeAll } from 'vitest';

// The first import of the page's modules transforms them all, which on a busy machine can take
// longer than one test may; imports after vi.resetModules() reuse those transforms.
export function import_app_before_tests() {
  beforeAll(async () => {
    await import('../App');
  }, 120_000);
}
