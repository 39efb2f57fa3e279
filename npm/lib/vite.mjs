// corvane/vite from an ES module: the same plugin as from CommonJS.
import corvane from './vite.js';

export { corvane };
export default corvane;
