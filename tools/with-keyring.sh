#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service and
# HOME in a fresh temporary folder, so tests never touch the user's keyring or files. The command
# gets the daemon's process id in VELLIX_TEST_KEYRING_PID.
#   tools/with-keyring.sh <program> [arguments...]
set -eu

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 0700 "$home/runtime"
export HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_DATA_HOME="$home/.local/share" \
  XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"

# The password "test" makes the daemon create and unlock the login collection (an empty one does not).
# The daemon runs in the foreground of this session so it can be stopped with it; the command starts
# once the daemon owns the Secret Service name (at most about 10 s).
dbus-run-session -- sh -c '
  echo -n test | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  keyring=$!
  tries=0
  until dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ]; then echo "with-keyring: the Secret Service did not start" >&2; kill $keyring; exit 1; fi
    sleep 0.05
  done
  status=0
  # A test may stop the daemon to play a hung keyring; it is woken before it is ended.
  VELLIX_TEST_KEYRING_PID=$keyring "$@" || status=$?
  kill -CONT $keyring 2>/dev/null || true
  kill $keyring
  wait $keyring 2>/dev/null || true
  exit $status' with-keyring "$@"
