// The types of corvane/vite's options and plugin, which its declarations
// for CommonJS (vite.d.ts) and for ES modules (vite.d.mts) share.

/** A template to stamp, named "….in"; its module is imported by the name without ".in". */
export interface StampedTemplate {
  /** The template, relative to the project's root: "src/trial.ts.in" is imported as "./trial.ts" or "./trial". */
  input: string;
  /** The text of the line that opens the fenced block, such as "/* TRIAL-BEGIN". */
  opening: string;
  /** The text of the line that closes it, such as "TRIAL-END *\/". */
  closing: string;
  /** The text inside the block that the stamp replaces. */
  anchor: string;
  /** Accept more fence lines than one block has; by default the build fails with status 8. */
  allowExtraMarkers?: boolean;
}

export interface CorvaneOptions {
  /** The templates, each stamped at every build start and whenever it changes. */
  templates: StampedTemplate[];
  /**
   * Where the stamped copies are written, relative to the root; by default
   * node_modules/.corvane. Editors find a copy's types there through
   * tsconfig's rootDirs: ["src", "node_modules/.corvane/src"].
   */
  copies?: string;
}

/** A Vite and Rollup plugin; its hooks are the bundler's business. */
export interface CorvanePlugin {
  name: 'corvane';
  enforce: 'pre';
}
