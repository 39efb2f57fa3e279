// Types of Corvane's JavaScript API.

/** The five arguments of a run, each passed to the tool as it stands. */
export interface StampOptions {
  /** The template to read. */
  input: string;
  /** The text of the line that opens the fenced block, such as "/* TRIAL-BEGIN". */
  opening: string;
  /** The text of the line that closes it, such as "TRIAL-END *\/". */
  closing: string;
  /** The text inside the block that the stamp replaces. */
  anchor: string;
  /** The file to write; never the template. */
  output: string;
}

/** A run that stamped its output. */
export interface StampResult {
  status: 0;
  /** The tool's console text. */
  report: string;
}

/** The error a failed run rejects with. */
export interface StampError extends Error {
  /** The tool's exit status, 1 to 7, or null when a signal ended it. */
  status: number | null;
  /** The signal that ended the tool, or null. */
  signal: string | null;
  /** The status a shell would report: the exit status, or 128 + the signal's number. */
  exitCode: number;
  /** The tool's console text. */
  report: string;
}

/**
 * Stamps `input` into `output`. Resolves once the tool has ended with
 * status 0; rejects with a {@link StampError} otherwise.
 */
export function stamp(options: StampOptions): Promise<StampResult>;
