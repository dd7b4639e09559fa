#!/bin/sh
# Runs a program as in a desktop session with a tray: a fresh home and XDG folders, a private
# session bus, an unlocked keyring and an X server. The tray itself is the test's own watcher.
#   run-tray.sh PROGRAM [ARG...]
set -eu
. "$(dirname "$0")/../session/fresh-session.sh"
dbus-run-session -- sh -c 'printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec xvfb-run -a -s "-screen 0 1366x768x24" "$@"' tray "$@"
