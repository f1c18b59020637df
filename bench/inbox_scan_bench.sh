#!/bin/sh
# Starts the loopback mail stack in a temporary run folder, runs inbox_scan_bench against it
# (5,000 generated messages, headers-first scan against full download) and stops the stack.
# Usage: bench/inbox_scan_bench.sh [BUILD_DIR] [messages]   (BUILD_DIR defaults to ./build)
# Run as root: Dovecot and the Maildir owner (uid 5000) need it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build"}
program="$build/bench/inbox_scan_bench"
stack="$here/../tests/servers/mailstack.sh"
if [ ! -x "$program" ]; then
  echo "inbox_scan_bench is not built: ninja -C $build inbox_scan_bench" >&2
  exit 2
fi

run=$(mktemp -d /tmp/quorvel-scanbench-run-XXXXXX)
cleanup() {
  "$stack" stop "$run" >/dev/null || echo "mail stack in $run did not stop cleanly" >&2
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
env_file=$("$stack" start "$run")

status=0
"$program" "$env_file" "$here/../tests/fixtures/mail" ${2:+"$2"} || status=$?
exit $status
