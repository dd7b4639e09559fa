# Sourced by the session runners: a fresh home, XDG folders and runtime folder under a temporary
# folder removed on exit, and nothing of the caller's display or session bus.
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
# The sanitizer build's leak checker skips what the libraries leak (lsan.supp says what).
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")/../session" && pwd)/lsan.supp"
export LSAN_OPTIONS
