#!/usr/bin/env bash
# Checks a manual page as lintian and mandb read it: groff finds nothing to warn about, man
# formats it without complaint at 80 columns, and lexgrog finds its NAME line.
# Usage: man/check_page.sh PAGE.1
set -euo pipefail
page=$1
status=0

warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1) || status=1
if [ -n "$warnings" ]; then
  echo "groff warns about $page:"
  echo "$warnings"
  status=1
fi

warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  status=1
if [ -n "$warnings" ]; then
  echo "man warns about $page:"
  echo "$warnings"
  status=1
fi

name=$(basename "$page" .1)
whatis=$(lexgrog "$page") || { echo "lexgrog finds no NAME line in $page"; exit 1; }
echo "$whatis"
case "$whatis" in
  *"\"$name - "*) ;;
  *) echo "the NAME line of $page does not start with \"$name - \""; status=1 ;;
esac
exit "$status"
