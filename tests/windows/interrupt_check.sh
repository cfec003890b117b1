#!/bin/sh
# What an interrupt or a kill leaves on Windows, under Wine: interrupt_probe.exe
# sends its own console a Ctrl-C, or is killed. Wine gives a program a console, and delivers console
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
  # The file itself, or anything made beside it under its name.
  if [ -n "$(ls -A | grep -F -e "$2" | grep -v '\.out$')" ]; then found=kept; else found=removed; fi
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
run writing writing.bin removed
run output output.bin removed

# An output under way in a program killed outright: nothing of it stays.
"$wine" "$probe" killed killed.bin >killed.out 2>&1 &
pid=$!
tries=0
while [ ! -e killed.bin.made ] && [ $tries -lt 600 ] && kill -0 $pid 2>/dev/null; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -e killed.bin.made ]; then
  echo "killed: the probe did not get to its output:"; cat killed.out; status=1
else
  kill -9 $pid
  wait $pid 2>/dev/null
  # The server closes a dead process's handles a moment later.
  tries=0
  while [ -n "$(ls -A | grep -F killed.bin | grep -v -e '\.made$' -e '\.out$')" ] && [ $tries -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  left=$(ls -A | grep -F killed.bin | grep -v -e '\.made$' -e '\.out$')
  if [ -n "$left" ]; then echo "killed: left $left"; status=1; else echo "killed: nothing left"; fi
fi
exit $status
