# corvane.m4: finds the build step corvane-stamp for a configure script.
#
# CORVANE_PROG_STAMP([MINIMUM-VERSION], [ACTION-IF-FOUND], [ACTION-IF-NOT-FOUND])
#
# Looks for corvane-stamp on PATH, or takes the one the CORVANE_STAMP
# variable names (./configure CORVANE_STAMP=/path/to/corvane-stamp), checks
# that it runs and is at least MINIMUM-VERSION, and substitutes its path as
# @CORVANE_STAMP@. Without ACTION-IF-NOT-FOUND a missing or unusable step
# fails configure with a message that says how to get one, so that the
# build itself never meets a missing step.
#
# Installed with Corvane in share/aclocal; `aclocal --install -I m4` (as
# ACLOCAL_AMFLAGS = -I m4 --install asks) copies it into a project's m4
# folder, so that its tarball builds where Corvane's macro is not installed.

# serial 1

AC_DEFUN([CORVANE_PROG_STAMP],
[AC_ARG_VAR([CORVANE_STAMP], [the build step corvane-stamp, by path])dnl
AC_PATH_PROG([CORVANE_STAMP], [corvane-stamp])
corvane_stamp_problem=
if test -z "$CORVANE_STAMP"; then
  corvane_stamp_problem="corvane-stamp was not found on PATH"
else
  AC_MSG_CHECKING([the version of $CORVANE_STAMP])
  corvane_stamp_version=`"$CORVANE_STAMP" --version 2>/dev/null | sed -n 's/^corvane-stamp //p'`
  if test -z "$corvane_stamp_version"; then
    AC_MSG_RESULT([none])
    corvane_stamp_problem="$CORVANE_STAMP does not run as corvane-stamp"
  else
    AC_MSG_RESULT([$corvane_stamp_version])
    m4_ifval([$1],
      [AS_VERSION_COMPARE([$corvane_stamp_version], [$1],
        [corvane_stamp_problem="$CORVANE_STAMP is version $corvane_stamp_version; $1 or later is needed"])])
  fi
fi
AS_IF([test -z "$corvane_stamp_problem"], [$2],
  [m4_default([$3],
    [AC_MSG_ERROR([$corvane_stamp_problem.
Install Corvane (its bin folder on PATH), or name the step:
  ./configure CORVANE_STAMP=/path/to/corvane-stamp])])])
])
