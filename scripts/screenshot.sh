#!/usr/bin/env bash
# Takes the README's picture: the main window during a recording, on a private X server, with
# the test cameras, a private sound server with a 440 Hz tone as microphone and a local
# platform-stub. Signs in as demo / demo, waits for the sources, records a few seconds and
# grabs the screen. Usage: scripts/screenshot.sh [out.png] (default docs/main-window.png).
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/main-window.png}")
scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake --preset default >/dev/null
cmake --build --preset default --target studiocast platform-stub

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program keeps its data beside itself: a copy of it runs in the scratch folder.
cp build/default/bin/studiocast "$work/"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"

export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse-state"
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
cat > "$work/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$PULSE_RUNTIME_PATH/native
load-module module-null-sink sink_name=screenshot_sink
load-module module-sine-source source_name=screenshot_tone frequency=440
set-default-source screenshot_tone
PA
pulseaudio -n -F "$work/pulse.pa" --daemonize=no --exit-idle-time=-1 --disallow-exit \
  --log-target=file:"$work/pulse.log" &
pids+=($!)

port=18080
build/default/bin/platform-stub --port "$port" --folder "$work/platform" > "$work/stub.out" 2>&1 &
pids+=($!)
printf '[User]\r\nBaseUrl=http://127.0.0.1:%s\r\n' "$port" > "$work/Setting.ini"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1400x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb STUDIOCAST_TEST_CAMERAS=1
for _ in $(seq 50); do xdpyinfo > /dev/null 2>&1 && pactl info > /dev/null 2>&1 && break; sleep 0.2; done

"$work/studiocast" > "$work/studiocast.out" 2>&1 &
program=$!
pids+=("$program")

# Both the sign-in window and the main window are titled Tellwick; one shows at a time.
window() { xdotool search --sync --onlyvisible --name '^Tellwick$' | grep -vx "${1:-none}" | head -n 1; }
login=$(window)
xdotool windowactivate --sync "$login" 2>/dev/null || xdotool windowfocus --sync "$login"
xdotool type --delay 40 demo
xdotool key Tab
xdotool type --delay 40 demo
xdotool key Return

sleep 2
main=$(window "$login")
# The sources open 2 s after the first show; the first start also lays the guide over the
# window, which a click takes away.
sleep 12
eval "$(xdotool getwindowgeometry --shell "$main")"
xdotool mousemove $((X + 600)) $((Y + 300)) click 1
sleep 1
# The start button of the recording frame (bottom bar at 0, 657; frame at 0, 4; button at 23, 8).
xdotool mousemove $((X + 43)) $((Y + 681)) click 1
sleep 5
xdotool mousemove $((X + 700)) $((Y + 400))
sleep 1
import -window root -crop "1329x711+${X}+${Y}" "$out"
# Stop the recording, then close the program as a teacher would.
xdotool mousemove $((X + 104)) $((Y + 681)) click 1
sleep 2
kill -TERM "$program"
wait "$program" || true
echo "screenshot: $out"
