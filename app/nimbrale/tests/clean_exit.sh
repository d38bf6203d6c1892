#!/bin/sh
# clean_exit.sh <nimbrale>: the program, started on a fresh home, ends on SIGTERM with status 0
# and its browser bridge stopped: the socket it listened on is gone once the process has ended.
set -u
program=$1
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for dir in home data config runtime ipc; do
  mkdir -p "$root/$dir" && chmod 700 "$root/$dir"
done
# No bus of this machine is reached: without one the program runs without the keyring and polkit.
HOME=$root/home XDG_DATA_HOME=$root/data XDG_CONFIG_HOME=$root/config \
  XDG_RUNTIME_DIR=$root/runtime NIMBRALE_IPC_DIR=$root/ipc QT_QPA_PLATFORM=offscreen \
  DBUS_SESSION_BUS_ADDRESS=unix:path=$root/no-bus DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/no-bus \
  "$program" &
pid=$!
socket=$root/ipc/nmh.sock
# The bridge listens once the model's start-up has opened the vault: wait for the socket (or for
# the program to end, which fails below).
tries=0
while [ ! -S "$socket" ] && kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 600 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if [ ! -S "$socket" ]; then
  echo "nimbrale never listened on $socket" >&2
  kill -KILL "$pid" 2>/dev/null
  exit 1
fi
kill -TERM "$pid"
wait "$pid"
status=$?
if [ "$status" -ne 0 ]; then
  echo "nimbrale ended with status $status on SIGTERM" >&2
  exit 1
fi
if [ -e "$socket" ]; then
  echo "nimbrale left its socket $socket behind" >&2
  exit 1
fi
