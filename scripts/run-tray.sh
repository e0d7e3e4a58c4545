#!/usr/bin/env bash
# Starts the tray on the user's X display, or on a virtual X server when there is none.
set -euo pipefail
tray=$1
shift

if [ -n "${DISPLAY:-}" ]; then
    exec "$tray" "$@"
fi

display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
echo "No X display: starting the tray on a virtual X server (Xvfb :$display)."
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2> /dev/null || true' EXIT
for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done
export DISPLAY=":$display"
if command -v openbox > /dev/null; then
    openbox > /dev/null 2>&1 &
fi
"$tray" "$@"
