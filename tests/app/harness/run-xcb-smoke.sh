#!/bin/sh
# One screenshot run on an X server (Xvfb, with a session bus of its own) on the xcb platform,
# which the command line's "-platform xcb" picks over the offscreen platform the harness sets; its
# pictures stay in OUT for a person to look at.
#   run-xcb-smoke.sh VANTREL_APP VANTREL_PASSWORDS OUT
set -eu
app=$1
passwords=$2
out=$3
. "$(dirname "$0")/../session/fresh-session.sh"
rm -rf "$out"
mkdir -p "$out"
VANTREL_PASSWORDS_BIN=$passwords TMPDIR=$root TZ=UTC LANG=C.UTF-8 \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1366x768x24" "$app" -platform xcb --snapshot "$out" > "$root/stdout"
cat "$root/stdout"
[ "$(tail -n 1 "$root/stdout")" = "wrote snapshots to $out" ] || { echo "no closing line"; exit 1; }
n=$(find "$out" -maxdepth 1 -name '*.png' | wc -l)
[ "$n" -eq 45 ] || { echo "expected 45 pictures, found $n"; exit 1; }
