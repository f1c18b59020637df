#!/bin/bash
# Installs what is needed, builds, and runs every test: the normal build (with the loopback mail
# servers and a private keyring), then the core library's tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

./scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
tests/servers/with-keyring.sh ctest --test-dir build --output-on-failure -j2 --timeout 600

# Qt and D-Bus are not built with ThreadSanitizer, so the keychain tests stay out of this pass.
./scripts/build.sh build-tsan -DQUORVEL_TSAN=ON -DQUORVEL_GUI=OFF -DQUORVEL_BENCH=OFF
G_SLICE=always-malloc TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j2 --timeout 900 -E 'Keychain|mail_stack|CrashSafety' -LE integration -FA '.*'

# The parsers of what arrives from outside, under libFuzzer with sanitizers, for a bounded time.
./scripts/fuzz.sh 30
