#!/bin/sh
# Runs a program in a session of its own with an unlocked keyring: a fresh home and XDG folders,
# a private session bus (dbus-run-session) and gnome-keyring's secret service, whose login
# collection is made with a test password. No display: a keyring prompt fails at once instead of
# waiting for somebody to type.
#   run-keyring.sh PROGRAM [ARG...]
set -eu
. "$(dirname "$0")/../session/fresh-session.sh"
dbus-run-session -- sh -c 'printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' keyring "$@"
