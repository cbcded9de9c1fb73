/// <reference types="vitest/config" />
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

// The program embeds ui/dist in its asset table under these exact names, so the
// build must not invent hashed names of its own.
const ASSET_NAMES: Record<string, string> = {
  'index.css': 'assets/index-C0kh-pjf.css',
  'velmorin-mark.svg': 'assets/velmorin-mark-DdpOCBhe.svg',
};

// The page plays the very chime the program plays, so it is taken from the program's
// own copy rather than kept twice.
function program_chime(): Plugin {
  const source = fileURLToPath(new URL('../app/sounds/chime.mp3', import.meta.url));
  return {
    name: 'velmorin-chime',
    apply: 'build',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'assets/chime-tQkiHpVb.mp3', source: readFileSync(source) });
    },
  };
}

export default defineConfig({
  plugins: [react(), program_chime()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // Both browsers that load the page (the system's WebKitGTK and chromium) run ES2022 as
    // written; lowering it to older syntax only makes the script larger. The style sheet
    // keeps its prefixes and longhands for older WebKit builds.
    target: 'es2022',
    cssTarget: ['es2020', 'edge88', 'firefox78', 'chrome87', 'safari14'],
    // Keep the logo a file of its own instead of an inlined data URL.
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index-CVeyvyr0.js',
        // One script: any split-off chunk would be a file the asset table does not know.
        inlineDynamicImports: true,
        assetFileNames: (asset) => {
          const name = asset.names?.[0] ?? '';
          const fixed = ASSET_NAMES[name];
          if (!fixed) throw new Error(`page build: no embedded file name for asset "${name}"`);
          return fixed;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // Only a test that never ends is caught here: well above the slowest test on a loaded machine
    // (5.2 s) and above the waits' own bound (WAIT_MS in src/test/settle.ts), so that a wait that
    // never ends names what it waited for.
    testTimeout: 60_000,
  },
});
