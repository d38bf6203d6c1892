#!/bin/sh
# Runs a program on a private session bus with an unlocked gnome-keyring whose keyrings live in a
# new directory, removed afterwards. With --prompt first, the keyring has no login keyring: the
# first write makes gnome-keyring ask its prompter for one (this needs a display).
set -eu
mode=unlocked
if [ "${1:-}" = --prompt ]; then
  mode=prompt
  shift
fi
data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
if [ "$mode" = prompt ]; then export NB_TEST_KEYRING_PROMPT=1; else export NB_TEST_KEYRING=1; fi
XDG_DATA_HOME="$data" NB_KEYRING_MODE="$mode" dbus-run-session -- sh -c '
  if [ "$NB_KEYRING_MODE" = prompt ]; then
    gnome-keyring-daemon --foreground --components=secrets >/dev/null &
  else
    echo -n pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  fi
  ask() {
    dest="$1"
    shift
    dbus-send --session --print-reply --dest="$dest" "$@" 2>/dev/null
  }
  # Nothing may ask for the Secret Service before this daemon owns its name: the bus would start
  # a second daemon. Then the new login keyring is made and unlocked: wait for that too.
  for i in $(seq 300); do
    if ask org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
           string:org.freedesktop.secrets | grep -q "boolean true" &&
       { [ "$NB_KEYRING_MODE" = prompt ] ||
         ask org.freedesktop.secrets /org/freedesktop/secrets/collection/login \
             org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection \
             string:Locked | grep -q "boolean false"; }; then
      exec "$@"
    fi
    sleep 0.1
  done
  echo "gnome-keyring did not unlock its login keyring" >&2
  exit 1' keyring "$@"
