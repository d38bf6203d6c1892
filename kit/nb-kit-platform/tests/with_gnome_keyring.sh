#!/bin/sh
# Runs a program on a private session bus with an unlocked gnome-keyring whose keyrings live in a
# new directory, removed afterwards.
set -eu
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" NB_TEST_KEYRING=1 dbus-run-session -- sh -c '
  echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # The daemon makes and unlocks the login keyring after it returns: wait until it is there.
  for i in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.secrets \
         /org/freedesktop/secrets/collection/login org.freedesktop.DBus.Properties.Get \
         string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null |
       grep -q "boolean false"; then
      exec "$@"
    fi
    sleep 0.1
  done
  echo "gnome-keyring did not unlock its login keyring" >&2
  exit 1' keyring "$@"
