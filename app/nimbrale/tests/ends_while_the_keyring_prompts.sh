#!/bin/sh
# ends_while_the_keyring_prompts.sh <nimbrale> <with_gnome_keyring.sh>: on a fresh home whose
# gnome-keyring has no login keyring, the start-up's device-key write waits on gnome-keyring's
# prompt for one, which nobody answers; SIGTERM then still ends the program, with status 0.
# Runs under xvfb-run: the prompter needs a display.
set -u
program=$1
keyring=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for dir in home config runtime ipc; do
  mkdir -p "$root/$dir" && chmod 700 "$root/$dir"
done
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/runtime" \
  NIMBRALE_IPC_DIR="$root/ipc" QT_QPA_PLATFORM=offscreen PROGRAM="$program" \
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$root/no-bus"
exec "$keyring" --prompt sh -c '
  "$PROGRAM" &
  pid=$!
  prompting() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.gnome.keyring.SystemPrompter 2>/dev/null |
      grep -q "boolean true"
  }
  tries=0
  while ! prompting && kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if ! prompting; then
    echo "gnome-keyring never prompted" >&2
    kill -KILL "$pid" 2>/dev/null
    exit 1
  fi
  kill -TERM "$pid"
  # The end is awaited for a while only: a program that never ends fails the test.
  tries=0
  while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 200 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "nimbrale did not end on SIGTERM while the keyring prompted" >&2
    kill -KILL "$pid"
    exit 1
  fi
  wait "$pid"
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "nimbrale ended with status $status on SIGTERM" >&2
    exit 1
  fi'
