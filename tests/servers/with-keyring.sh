#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring (Secret
# Service), so the keychain tests run headless and never touch the user's own keyring.
#   usage: tests/servers/with-keyring.sh CMD [ARGS...]
# The keyring's HOME and XDG_RUNTIME_DIR go into a fresh folder under $QUORVEL_KEYRING_DIR
# (kept, for the caller to inspect and clean) or else under $TMPDIR (removed afterwards).
# The command sees QUORVEL_TEST_KEYRING=1.
set -eu
if [ $# -eq 0 ]; then
  echo "usage: $0 CMD [ARGS...]" >&2
  exit 2
fi
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 2; }
done

if [ -n "${QUORVEL_KEYRING_DIR:-}" ]; then
  mkdir -p "$QUORVEL_KEYRING_DIR"
  root=$(mktemp -d "$QUORVEL_KEYRING_DIR/keyring.XXXXXX")
else
  root=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-keyring.XXXXXX")
  trap 'rm -rf "$root"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
fi
mkdir -p "$root/home" "$root/run"
chmod 700 "$root/run"

# Everything the keyring daemon reads or writes stays in the per-run folder.
export HOME="$root/home"
export XDG_RUNTIME_DIR="$root/run"
export XDG_DATA_HOME="$root/home/.local/share"
export XDG_CONFIG_HOME="$root/home/.config"
export XDG_CACHE_HOME="$root/home/.cache"
unset GNOME_KEYRING_CONTROL
export QUORVEL_TEST_KEYRING=1

# Without --unlock the bus would auto-start a locked keyring that then waits for a GUI
# prompt. The password only guards this throwaway keyring. The daemon claims its bus name
# a little after --unlock returns: wait for it (up to 10 s) so the command never races it.
status=0
dbus-run-session -- sh -c '
  printf %s quorvel-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null ||
    exit 1
  tries=200
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q "boolean true"; do
    tries=$((tries - 1))
    if [ "$tries" -le 0 ]; then
      echo "with-keyring.sh: the Secret Service did not appear on the bus" >&2
      exit 1
    fi
    sleep 0.05
  done
  exec "$@"' sh "$@" || status=$?
exit "$status"
