#!/bin/sh
# Runs a program as in a desktop session of its own: a fresh home and XDG folders, a private
# session bus (dbus-run-session) and an X server (xvfb-run). For the tests of the tray,
# notifications and the clipboard.
#   run-session.sh PROGRAM [ARG...]
set -eu
. "$(dirname "$0")/fresh-session.sh"
dbus-run-session -- xvfb-run -a -s "-screen 0 1366x768x24" "$@"
