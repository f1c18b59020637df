#!/bin/bash
# Configures and builds into build/ (or the folder given as $1) with Ninja.
# Extra CMake options may follow the folder.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja "$@" > "$dir.cmake.log" 2>&1 || { cat "$dir.cmake.log"; exit 1; }
ninja -C "$dir"
