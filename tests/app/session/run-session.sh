#!/bin/sh
# Runs a program as in a desktop session of its own: a fresh home and XDG folders, a private
# session bus (dbus-run-session) and an X server (xvfb-run). For the tests of the tray,
# notifications and the clipboard.
#   run-session.sh PROGRAM [ARG...]
set -eu
root=$(mktemp -d "${TMPDIR:-/tmp}/vn-session-XXXXXX")
trap 'rm -rf "$root"' EXIT
HOME="$root/home"
export HOME
mkdir -p "$HOME" "$root/config" "$root/data" "$root/run"
chmod 700 "$root/run"
XDG_CONFIG_HOME="$root/config"
XDG_DATA_HOME="$root/data"
XDG_RUNTIME_DIR="$root/run"
export XDG_CONFIG_HOME XDG_DATA_HOME XDG_RUNTIME_DIR
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS QT_QPA_PLATFORM
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" "$@"
