#!/usr/bin/env bash
# expect_failure.sh CODE MESSAGE PROGRAM [ARGS...]
# Runs PROGRAM and passes only when it exits with CODE, writes exactly
# MESSAGE (one line) to standard error and nothing to standard output: a
# test that any failure would pass could not tell the right error from a
# crash.
set -uo pipefail
code=$1 message=$2
shift 2
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$@" >"$out" 2>"$err"
got=$?
status=0
if [ "$got" != "$code" ]; then echo "exit status $got, not $code"; status=1; fi
if [ "$(cat "$err")" != "$message" ]; then echo "standard error: '$(cat "$err")', not '$message'"; status=1; fi
if [ -s "$out" ]; then echo "standard output not empty: '$(cat "$out")'"; status=1; fi
exit $status
