/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import tarvex from '../config/vite_tarvex.mjs';
import { fileURLToPath } from 'node:url';

export default defineConfig({
  base: './',
  plugins: [react(), tailwindcss(), tarvex()],
  // The agent server's wire form (companions/agent/src/wire.ts) is imported by the pages; its zod is the pages' own.
  resolve: { dedupe: ['zod'] },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    // The tokenizer's rank table (about 2 MB, loaded on first use) is the one chunk above the default 500 kB.
    chunkSizeWarningLimit: 2100,
    // The windows' pages, and the simulated desktop's page that shows them on this machine.
    rolldownOptions: {
      input: {
        main: fileURLToPath(new URL('./index.html', import.meta.url)),
        desktop: fileURLToPath(new URL('./desktop/index.html', import.meta.url)),
      },
      // The libraries in chunks of their own keep every chunk under the size warning, and a page
      // change leaves the libraries' files (and their cached copies) as they were.
      output: {
        codeSplitting: {
          groups: [
            { name: 'react', test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/, priority: 3 },
            { name: 'onnx', test: /node_modules[\\/](onnxruntime-web|onnxruntime-common)[\\/]/, priority: 3 },
            { name: 'vad', test: /node_modules[\\/]@ricky0123[\\/]/, priority: 3 },
            // The tokenizer's tables load only when a count is first asked for.
            { name: 'tokenizer', test: /node_modules[\\/]gpt-tokenizer[\\/]/, priority: 3 },
            { name: 'radix', test: /node_modules[\\/](@radix-ui|@floating-ui|react-remove-scroll|aria-hidden)/, priority: 2 },
            { name: 'vendor', test: /node_modules[\\/]/, priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['**/*.test.ts', '**/*.test.tsx'],
    exclude: ['node_modules/**', 'dist/**'],
  },
});
