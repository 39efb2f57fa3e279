# shellcheck shell=bash
# Helpers that the check scripts share; sourced, never run.
#
# The scripts run under pipefail, where `command | grep -q` fails whenever
# grep stops reading at its match and the command then dies of SIGPIPE: a
# check of a command's output lets grep read it all (`grep ... >/dev/null`).

# Ends the check with a message on standard error.
fail() { echo "FAIL: $*" >&2; exit 1; }

# Prints the comment at the head of a script, which says what it does.
print_help() { # SCRIPT
  sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$1"
}

# For a script that takes no arguments: --help or -h prints the comment at
# its head and ends it; anything else is refused before any work.
help_or_no_arguments() { # SCRIPT "$@"
  local script=$1
  shift
  case "${1:-}" in
    "") return 0 ;;
    -h | --help) print_help "$script"; exit 0 ;;
    *) echo "$(basename "$script"): takes no arguments (see --help): $*" >&2; exit 2 ;;
  esac
}

# Returns once the clock has moved on to its next second, so that a stamp
# made from now on differs from every one made before.
wait_for_next_second() {
  local now
  now=$(date +%s)
  while [ "$(date +%s)" = "$now" ]; do sleep 0.05; done
}

# Copies the work tree's files, tracked and untracked but not ignored, into
# the folder, in one archive however many there are.
copy_work_tree() { # FOLDER
  git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -xf - -C "$1"
}

# Whether the folder holds a file that corvane-stamp stages beside its
# output, which no finished or failed run may leave behind.
holds_staged_file() { compgen -G "$1/.corvane-stamp-*" >/dev/null; }

# The moment the packages say they were made: SOURCE_DATE_EPOCH when set,
# else the time of the last commit (or a fixed one outside a checkout), so
# that the same sources give the same bytes.
source_date_epoch() {
  echo "${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 1767225600)}"
}

# The compile flags of a target in a build folder of Make or Ninja.
compile_flags() { # BUILD_DIR TARGET
  if [ -f "$1/CMakeFiles/$2.dir/flags.make" ]; then
    cat "$1/CMakeFiles/$2.dir/flags.make"
  else
    grep -A8 "^build CMakeFiles/$2.dir/" "$1/build.ninja" | grep '^  FLAGS = '
  fi
}

# Markers and an anchor holding every character that npm/README.md says a
# package.json script passes alike under sh and cmd.exe inside double
# quotes, a template that holds them, and the script's line for the step.
passable_opening="/* <&|>^!(){}[]?;,=~'#@+.: TRIAL-BEGIN"
passable_closing="TRIAL-END <&|>^!(){}[]?;,=~'#@+.: */"
passable_anchor="@EXPIRY&DATE@"
passable_template() { # FILE
  printf '%s\n' 'const before = 1;' "$passable_opening" "const expiresAt = $passable_anchor;" \
    "$passable_closing" 'const after = 2;' >"$1"
}
passable_line() { # TEMPLATE OUTPUT
  printf 'corvane-stamp --template %s --output %s --opening "%s" --closing "%s" --anchor "%s"' \
    "$1" "$2" "$passable_opening" "$passable_closing" "$passable_anchor"
}
# Whether a stamped passable template is stamped whole: its block live,
# its fences gone, the lines around it kept.
passable_stamped() { # FILE
  [ "$(tr -d '\r' <"$1" | sed 's/[0-9]\{13,\}/STAMP/')" = "$(printf '%s\n' 'const before = 1;' \
    'const expiresAt = STAMP;' 'const after = 2;')" ]
}
