import { trialExpiresAt, trialHasExpired, trialLength } from './trial';

const status = trialHasExpired()
  ? 'The trial has expired.'
  : `Trial (${trialLength}) valid until ${new Date(trialExpiresAt).toISOString()}`;
const shown = document.querySelector('#trial');
if (shown) shown.textContent = status;
console.log(status);
