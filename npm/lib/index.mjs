// Corvane from an ES module: the same stamp() as from CommonJS.
import corvane from './index.js';

export const { stamp, StampError } = corvane;
export default corvane;
