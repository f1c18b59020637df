#!/bin/bash
# Installs what is needed, builds, and starts the application in the current folder
# (its data files live in the working folder).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
(cd "$root" && ./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_BENCH=OFF)
exec "$root/build/quorvel" "$@"
