export { trialExpiresAt } from './trial.js';
