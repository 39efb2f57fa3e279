#!/usr/bin/env python3
"""Runs Corvane for a build step, as strictly as a build needs.

Writes a temporary file beside the output and renames it onto the output
only when the tool ended with status 0 and found no more fence lines than
one block has (the tool only warns about those: their blocks would be
written as live code without a stamp). On failure it shows the tool's
report and one line saying what the status means and which files it
concerns, and leaves the previous output as it was. Quiet on success.

Usage: stamp.py CORVANE TEMPLATE OPENING CLOSING ANCHOR OUTPUT
"""
import os
import subprocess
import sys
import tempfile

MEANINGS = {
    1: "the template could not be read",
    2: "the output could not be opened for writing",
    3: "the block holds no date anchor",
    4: "the comment markers were not found: fewer than two fence lines",
    5: "the markers or the anchor were refused",
    6: "writing the output failed",
    7: "memory ran out",
}


def main(arguments):
    corvane, template, opening, closing, anchor, output = arguments
    folder, name = os.path.split(os.path.abspath(output))
    # A name of this run's own: a name left behind is never written through.
    handle, temporary = tempfile.mkstemp(prefix=name + ".", suffix=".tmp", dir=folder)
    os.close(handle)
    files = f"template {template}, output {output} was not stamped and is left as it was"
    try:
        run = subprocess.run([corvane, template, opening, closing, anchor, temporary],
                             stdout=subprocess.PIPE, check=False)
    except OSError as error:
        os.remove(temporary)
        print(f"stamp: Corvane could not run ({error}): {files}", file=sys.stderr)
        return 127
    report = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0:
        meaning = MEANINGS.get(run.returncode, "an unknown status")
        problem = f"Corvane ended with status {run.returncode}, {meaning}"
    elif "Too many comment markers found" in report.splitlines():
        problem = "the template has more fence lines than one block, whose blocks would stay unstamped"
    else:
        os.replace(temporary, output)
        return 0
    os.remove(temporary)
    sys.stdout.write(report)
    print(f"stamp: {problem}: {files}", file=sys.stderr)
    return run.returncode or 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
