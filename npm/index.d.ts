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
   * such a run rejects and its output is removed, since the extra blocks
   * would be written as live code without a stamp.
   */
  allowExtraMarkers?: boolean;
}

/** A run that stamped its output. */
export interface StampResult {
  status: 0;
  /** The tool's console text. */
  report: string;
  /** One "Too many comment markers found" for each extra fence line; empty unless allowExtraMarkers was given. */
  warnings: string[];
}

/**
 * The error every failed run rejects with. Options of the wrong type
 * reject with a TypeError that carries the same fields, status 5 and code
 * ERR_INVALID_ARG_TYPE.
 */
export class StampError extends Error {
  /** The tool's exit status (1 to 7; 0 for a run refused for its extra fence lines), or null when it did not end by itself or did not run. */
  status: number | null;
  /** The signal that ended the tool, or null. */
  signal: string | null;
  /**
   * The status a shell would report, never 0: the tool's exit status, 128 +
   * the signal's number, 127 when the binary is missing, 126 when it cannot
   * run, 1 for a run refused for its extra fence lines.
   */
  exitCode: number;
  /** The tool's console text; empty when it did not run. */
  report: string;
  /** ERR_CORVANE_EXTRA_MARKERS for extra fence lines; the system's code when the binary could not start. */
  code?: string;
}

/**
 * Stamps `input` into `output`. Resolves once the tool has ended with
 * status 0; rejects with a {@link StampError} otherwise. After statuses 3
 * and 4, and after extra fence lines, the unstamped output is removed when
 * its name is a regular file.
 */
export function stamp(options: StampOptions): Promise<StampResult>;
