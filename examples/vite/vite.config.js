// Stamps src/trial.ts.in at each build start, and again whenever it
// changes under vite build --watch or the dev server; src/main.ts imports
// it as './trial'. A failed stamp fails the build with corvane-stamp's line.
import { defineConfig } from 'vite';
import corvane from 'corvane/vite';

export default defineConfig({
  plugins: [
    corvane({
      templates: [
        { input: 'src/trial.ts.in', opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE' },
      ],
    }),
  ],
  build: { sourcemap: true },
});
