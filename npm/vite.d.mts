// Types of corvane/vite, the Vite and Rollup plugin, for ES modules.
import type { CorvaneOptions, CorvanePlugin } from './vite-types.js';

export type { CorvaneOptions, CorvanePlugin, StampedTemplate } from './vite-types.js';

/**
 * Stamps each template through corvane-stamp at every build start and
 * whenever it changes, and hands the stamped module to the bundle with a
 * source map back to the template. A failed stamp fails the build with
 * corvane-stamp's own line, its status in it. SOURCE_DATE_EPOCH in the
 * environment is the moment stamped.
 */
declare function corvane(options: CorvaneOptions): CorvanePlugin;
export default corvane;
export { corvane };
