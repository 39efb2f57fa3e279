// The same plugin under Rollup, for a library built without Vite: Rollup
// itself reads no TypeScript, so this bundles src/trial.js.in, a module
// written in JavaScript.
import corvane from 'corvane/vite';

export default {
  input: 'src/library.js',
  output: { dir: 'dist-rollup', format: 'es', sourcemap: true },
  plugins: [
    corvane({
      templates: [
        { input: 'src/trial.js.in', opening: '/* TRIAL-BEGIN', closing: 'TRIAL-END */', anchor: 'EXPIRY_DATE' },
      ],
    }),
  ],
};
