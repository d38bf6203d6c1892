#!/bin/sh
# Runs a program on a private session bus with an unlocked gnome-keyring whose keyrings live in a
# new directory, removed afterwards.
set -eu
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
XDG_DATA_HOME="$data" NB_TEST_KEYRING=1 dbus-run-session -- sh -c '
  echo -n pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' keyring "$@"
