import { resolve } from 'node:path';
import { defineConfig } from 'vite';

const root = import.meta.dirname;

// Every file of src/ belongs to one of the shared modules or to a page module;
// the shared ones become their own chunks so each page loads only what it imports.
function sharedChunk(id: string): string | undefined {
  const path = id.split('\\').join('/');
  if (path.includes('/node_modules/preact/')) return 'keys';
  if (path.includes('/src/keys/') || path.includes('/src/locales/')) return 'keys';
  if (path.endsWith('/src/options.ts')) return 'options';
  if (path.endsWith('/src/paste.ts')) return 'paste';
  if (path.includes('/src/common/')) return 'common';
  return undefined;
}

export default defineConfig({
  root,
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: resolve(root, 'dist'),
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
    // The keys chunk carries all 28 language tables as text (about 700 kB, 140 kB brotli).
    chunkSizeWarningLimit: 1024,
    rollupOptions: {
      input: {
        main: resolve(root, 'index.html'),
        settings: resolve(root, 'settings.html'),
        guard: resolve(root, 'guard.html'),
        viewer: resolve(root, 'viewer.html'),
      },
      output: {
        manualChunks: sharedChunk,
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
});
