#!/usr/bin/env bash
# The program under a virtual X display, driven by real key presses and mouse
# events: it zooms with the wheel, drags the view with the middle button, takes
# screenshots through F12 and through a typed console line, and quits with
# Ctrl+Q; the exit status must be 0.
#
# Usage: input_smoke.sh <build folder>. Exit 77 (skipped) without xvfb-run or xdotool.
set -euo pipefail

build=${1:?usage: input_smoke.sh <build folder>}

if [[ ${FNR_SMOKE_INSIDE:-} != 1 ]]; then
  for tool in xvfb-run xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$tool is missing: skipped"
      exit 77
    fi
  done
  [[ -x $build/fennrow ]] || { echo "no program in $build"; exit 1; }

  # A copy of the program folder of its own: the program, data/, demo/, plugins/.
  work=$(mktemp -d /tmp/fnr-smoke-XXXXXX)
  trap 'rm -rf "$work"' EXIT
  cp "$build/fennrow" "$work/"
  for folder in data demo plugins; do
    if [[ -d $build/$folder ]]; then cp -r "$build/$folder" "$work/"; fi
  done
  mkdir -p "$work/shots"

  FNR_SMOKE_INSIDE=1 FNR_SMOKE_WORK=$work \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$build"
  exit $?
fi

# --- inside the virtual display ---
work=$FNR_SMOKE_WORK
shots=$work/shots
cd "$work"

export SDL_AUDIODRIVER=dummy
# Under a sanitizer build: the desktop session libraries SDL opens on X11 keep
# allocations until exit; our own code stays under leak checking.
printf 'leak:libdbus-1.so\n' > "$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TEMP=$shots
unset TMP
FNR_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export FNR_PORT

./fennrow --window --log "$work/fennrow.log" &
pid=$!

fail() {
  echo "FAILED: $*"
  # SDL turns SIGTERM into a quit event, which the window ignores.
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "--- log"
  cat "$work/fennrow.log" 2>/dev/null || true
  exit 1
}

# Waits up to 30 s for a file to appear and stop growing.
wait_for_file() {
  local file=$1
  for _ in $(seq 1 300); do
    if [[ -s $file ]]; then
      sleep 0.3
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $file"
    sleep 0.1
  done
  fail "no $file"
}

# By the process: the title is set as UTF-8, which xdotool's name search does not read.
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" | head -n 1) || fail "no window"
[[ -n $window ]] || fail "no window"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window" 2>/dev/null || true
sleep 1

# Everything below goes through the X server's input devices, as a user's would.
# The frame loop drops motion events that wait behind another event, so the
# pointer moves in a few steps until one is seen.
for x in 500 506 512; do
  xdotool mousemove --window "$window" "$x" 384
  sleep 0.2
done

# F12: the default screenshot into TEMP.
xdotool key F12
wait_for_file "$shots/fennrow.png"

# Zoom in twice about the mouse.
for _ in 1 2; do
  xdotool click 4
  sleep 0.3
done

# A typed console line: the screenshot of the zoomed view.
xdotool type --delay 30 "screenshot $shots/zoomed.png"
sleep 0.3
xdotool key Return
wait_for_file "$shots/zoomed.png"

# Drag the view with the middle button, in steps so that each motion is seen.
xdotool mousedown 2
sleep 0.3
for step in 1 2 3 4 5 6; do
  xdotool mousemove --window "$window" $((512 - 30 * step)) $((384 - 15 * step))
  sleep 0.15
done
xdotool mouseup 2
sleep 0.3

xdotool type --delay 30 "screenshot $shots/dragged.png"
sleep 0.3
xdotool key Return
wait_for_file "$shots/dragged.png"

xdotool key ctrl+q
status=0
for _ in $(seq 1 300); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then fail "Ctrl+Q did not end the program"; fi
wait "$pid" || status=$?
[[ $status == 0 ]] || fail "exit status $status"

# Zooming and dragging each changed what the window shows.
cmp -s "$shots/fennrow.png" "$shots/zoomed.png" && fail "zooming changed nothing"
cmp -s "$shots/zoomed.png" "$shots/dragged.png" && fail "dragging changed nothing"
echo "passed"
