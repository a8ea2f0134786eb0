#!/usr/bin/env bash
# Runs a test program inside a private D-Bus session with an unlocked gnome-keyring, so that the
# credential-store tests meet a real Secret Service. Where none can start, the tests run anyway
# and skip with a message that says why.
set -u
export IDEALOOM_KEYRING_TESTS=1
if ! command -v dbus-run-session >/dev/null 2>&1 || ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
  export IDEALOOM_KEYRING_UNAVAILABLE="dbus-run-session or gnome-keyring-daemon is not installed"
  exec "$@"
fi
exec dbus-run-session -- bash -c '
  # A home of its own: the keyring made here is thrown away, the user'"'"'s own is never touched.
  scratch=$(mktemp -d)
  trap "rm -rf \"$scratch\"" EXIT
  export HOME="$scratch" XDG_DATA_HOME="$scratch/share" XDG_RUNTIME_DIR="$scratch/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  # An empty password creates and unlocks the login keyring.
  if ! started=$(printf "\n" | timeout 20 gnome-keyring-daemon --unlock --components=secrets 2>&1); then
    export IDEALOOM_KEYRING_UNAVAILABLE="gnome-keyring-daemon did not start: $started"
  else
    eval "$(printf "%s\n" "$started" | grep -E "^[A-Z_]+=" | sed "s/^/export /")"
  fi
  "$@"
' run_with_keyring "$@"
