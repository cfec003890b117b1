#!/bin/sh
# The window that stays open, under Wine: a program given a console of its
# own (script(1) provides a terminal, which Wine makes a console for the
# program alone, as Explorer does) ends by asking for Enter and waits for
# it; with its output redirected it never waits.
#
#   wait_check.sh WINE PROGRAM
set -u
wine=$1
program=$2
if ! command -v script >/dev/null 2>&1; then
  echo "wait_check: no script(1) to give Wine a terminal"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
status=0

# Enter, once a second: the first one typed after the prompt ends the run
# (keys typed before Wine reads its console are lost to the terminal).
(for i in $(seq 60); do sleep 1; printf '\r'; done) 2>/dev/null |
  timeout 120 script -qec "'$wine' '$program'" /dev/null >own.out 2>&1
run_status=$?
output=$(sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' own.out | tr -d '\r')
case $output in
  *"Syntax : "*"Press Enter to close this window."*) echo "own console: the usage, then the prompt" ;;
  *) echo "own console: no prompt after the output:"; echo "$output"; status=1 ;;
esac
if [ "$run_status" -ne 0 ]; then
  echo "own console: status $run_status, not the usage's 0 (124: Enter did not end the wait)"
  status=1
fi

# Redirected: no prompt, no wait, though nothing is ever typed.
timeout 60 script -qec "'$wine' '$program' >redirected.out" /dev/null </dev/null >shown.out 2>&1
run_status=$?
if [ "$run_status" -ne 0 ]; then
  echo "output redirected: status $run_status (124: it waited)"
  status=1
elif grep -q "Press Enter" redirected.out shown.out; then
  echo "output redirected: the prompt was shown"
  status=1
else
  echo "output redirected: no prompt, no wait"
fi
exit $status
