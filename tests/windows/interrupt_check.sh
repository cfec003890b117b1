#!/bin/sh
# remove_on_interrupt on Windows, under Wine: interrupt_probe.exe sends its
# own console a Ctrl-C. Wine gives a program a console, and delivers console
# events, only when it runs on a terminal: script(1) provides one.
#
#   interrupt_check.sh WINE PROBE
set -u
wine=$1
probe=$2
if ! command -v script >/dev/null 2>&1; then
  echo "interrupt_check: no script(1) to give Wine a terminal"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

status=0
# run MODE FILE WANTED: WANTED is "removed" or "kept".
run() {
  timeout 120 script -qec "'$wine' '$probe' $1 $2" /dev/null </dev/null >"$1.out" 2>&1
  # Wine's console draws each character with escape sequences, and a space
  # as a cursor move: keep the letters alone.
  output=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$1.out" | tr -d '\r ')
  case $output in
    *interrupting*) ;;
    *) echo "$1: the probe did not get to the interrupt:"; echo "$output"; status=1; return ;;
  esac
  case $output in
    *no-console*|*survived*) echo "$1: the Ctrl-C did not end the probe:"; echo "$output"; status=1; return ;;
  esac
  if [ -e "$2" ]; then found=kept; else found=removed; fi
  if [ "$found" != "$3" ]; then
    echo "$1: $2 was $found, not $3"
    status=1
  else
    echo "$1: $2 $found"
  fi
}

run open open.bin removed
run closed closed.bin removed
run cleared cleared.bin kept
exit $status
