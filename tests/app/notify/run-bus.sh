#!/bin/sh
# Runs a program on a private session bus of its own: a fresh home and XDG folders, no display,
# no keyring. For the notification tests, whose server stand-in takes the notification name.
#   run-bus.sh PROGRAM [ARG...]
set -eu
. "$(dirname "$0")/../session/fresh-session.sh"
dbus-run-session -- "$@"
