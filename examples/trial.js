/**
 * Report viewer, demo build.
 *
 * The release build turns the trial check below into live code and stamps
 * its expiry date, in milliseconds since 1970 (UTC).
 */
"use strict";

const rendered = new Map(); /* fast path: each report is rendered once */

/* TRIAL-BEGIN
const TRIAL_EXPIRES_AT = EXPIRY_DATE; // milliseconds since 1970, UTC
if (Date.now() > TRIAL_EXPIRES_AT) {
  throw new Error("This trial build has expired.");
}
TRIAL-END */

/**
 * Renders a report as text, once per report name.
 * @param {string} name the report's title
 * @param {string[]} rows its lines
 * @returns {string} the rendered report
 */
function renderReport(name, rows) {
  if (!rendered.has(name)) rendered.set(name, [name, ...rows].join("\n"));
  return rendered.get(name);
}

module.exports = { renderReport };
