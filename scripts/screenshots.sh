#!/bin/bash
# Draws the splash, the main window (also with its selector open), the New Campaign dialog, a
# campaign's settings dialog, the Settings tab, the editor tabs, the check results window, the
# replied manager, the test e-mail dialog and the health check on a virtual X display into docs/screenshots/ (or
# the folder given), from a build folder (default: build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/docs/screenshots}"
build="${2:-$root/build}"
cmake --build "$build" --target screenshots -- -j2
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/screenshots" "$out"
