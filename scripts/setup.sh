#!/bin/sh
# Installs every Debian 12 package that the build, the tests and the application need.
# Idempotent: apt-get skips what is already there. Run as root (or with sudo available).
set -e
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

PACKAGES="
  build-essential cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev qt6-base-dev-tools libqt6svg6 qtkeychain-qt6-dev
  libcurl4-openssl-dev libgmime-3.0-dev libzip-dev zlib1g-dev
  libsimdjson-dev rapidjson-dev nlohmann-json3-dev libtsl-ordered-map-dev
  libsodium-dev libsqlite3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl time
  xvfb xauth imagemagick fonts-noto-color-emoji fonts-dejavu fonts-lato
  dovecot-imapd python3-aiosmtpd curl spamassassin
  gnome-keyring dbus dbus-x11 libsecret-tools
  clang libclang-rt-14-dev
"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update
  # shellcheck disable=SC2086
  $SUDO apt-get install -y --no-install-recommends $missing
fi
