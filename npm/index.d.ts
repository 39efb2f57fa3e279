// Types of Corvane's JavaScript API.

/** The five arguments of a run, each passed to the tool as it stands, and the options. */
export interface StampOptions {
  /** The template to read. */
  input: string;
  /** The text of the line that opens the fenced block, such as "/* TRIAL-BEGIN". */
  opening: string;
  /** The text of the line that closes it, such as "TRIAL-END *\/". The anchor must not be part of it. */
  closing: string;
  /** The text inside the block that the stamp replaces. */
  anchor: string;
  /** The file to write; never the template. */
  output: string;
  /**
   * Accept a template with more fence lines than one block has. By default
   * such a run rejects with status 8 and the previous output stays, since
   * the extra blocks would be written as live code without a stamp.
   */
  allowExtraMarkers?: boolean;
  /**
   * Have the output say where each of its lines came from in the template
   * (--map-lines): #line directives for C and C++, an inline source map in
   * a last line for JavaScript and TypeScript. true tells the form by the
   * output's extension; "c" or "js" names it. Any other output with true
   * rejects with status 5.
   */
  mapLines?: boolean | 'c' | 'js';
  /** The name the map gives the template, as written (--map-name). */
  mapName?: string;
  /** In #line, name the template relative to this folder (--map-root). */
  mapRoot?: string;
  /**
   * The step's whole environment, as child_process.spawn() takes it; by
   * default this process's own (process.env). With SOURCE_DATE_EPOCH set
   * and not empty (whole seconds since 1970, decimal digits alone), the step
   * stamps that moment plus thirty days instead of the clock, so that a
   * build can be reproduced; a malformed value rejects with status 5.
   */
  env?: Record<string, string | undefined>;
}

/** A run that replaced its output with the stamped text. */
export interface StampResult {
  status: 0;
}

/**
 * The error every failure rejects with. Options that cannot be passed (a
 * wrong type, a zero byte, half a surrogate pair, a getter that throws)
 * reject with a StampError that is also a TypeError, with status and
 * exitCode 5 and code ERR_INVALID_ARG_TYPE or ERR_INVALID_ARG_VALUE.
 */
export class StampError extends Error {
  /** The step's exit status (1 to 8), or null when it did not end by itself or did not run. */
  status: number | null;
  /** The signal that ended the step, or null. */
  signal: string | null;
  /**
   * The status a shell would report, never 0: the step's exit status, 128 +
   * the signal's number, 127 when the binary is missing, 126 when it cannot
   * run.
   */
  exitCode: number;
  /** The tool's report on its console; empty when it did not run. */
  report: string;
  /** The system's code when the binary could not start; ERR_INVALID_ARG_* for refused options. */
  code?: string;
}

/**
 * Stamps `input` into `output` with the build step corvane-stamp. Resolves
 * once the output is replaced; rejects with a {@link StampError} otherwise,
 * and then the previous output is as it was. Nothing is ever removed.
 */
export function stamp(options: StampOptions): Promise<StampResult>;
