#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring Secret Service and
# HOME in a fresh temporary folder, removed at the end, so tests never touch the user's keyring or
# files. With --home, HOME is the folder given instead: made (0700) when missing and never removed,
# so the keyring's login collection and the preferences kept there carry over from one call to the
# next (a remembered session, for one). The command gets the daemon's process id in
# VELLIX_TEST_KEYRING_PID.
#   tools/with-keyring.sh [--home <folder>] <program> [arguments...]
set -eu

kept=
if [ "${1:-}" = --home ]; then
  if [ $# -lt 3 ] || [ -z "$2" ]; then
    echo "usage: with-keyring.sh [--home <folder>] <program> [arguments...]" >&2
    exit 2
  fi
  kept=$2
  shift 2
  [ -e "$kept" ] || mkdir -p -m 0700 "$kept"
  # A folder of this user, not a link to one: its keyring is unlocked with a known password.
  if [ -L "$kept" ] || [ ! -d "$kept" ] || [ ! -O "$kept" ]; then
    echo "with-keyring: $kept is no folder of this user" >&2
    exit 2
  fi
  kept=$(cd "$kept" && pwd -P)
fi

# The session's runtime folder is always a fresh one; so is HOME unless one is kept.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
home=${kept:-$scratch}
mkdir -m 0700 "$scratch/runtime"
export HOME="$home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$home/.local/share" \
  XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"

# The password "test" makes the daemon create and unlock the login collection (an empty one does
# not), or unlock the one a kept HOME holds from an earlier call.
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
