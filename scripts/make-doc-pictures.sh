#!/usr/bin/env bash
# Makes the pictures in docs/ from a build, so that they show what the code
# draws today:
#
#   scripts/make-doc-pictures.sh [BUILD_FOLDER]     (default build/tests)
#
#   docs/tolvaring.png              the render tool's built-in demo, 1280x200
#   docs/tolvaring-video-frame.png  the frame 9.5 s into the demo's video (.mp4)
#   docs/web-player.png             the example page paused 9.5 s into the demo
#                                   (web/make-example.sh, then headless Chromium)
#   docs/tolvaring-app.png          the application on a JACK server of its own,
#                                   metering three jack_metro clicks (60 Hz,
#                                   700 Hz, 7 kHz), taken from its X window
#
# It needs the test set-up (scripts/setup-debian.sh --tests and npm ci in
# tests/web, which scripts/test.sh does): ffmpeg, chromium, node, jackd,
# jack_metro, Xvfb and xwininfo.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$project_folder"

build=${1:-$tests_build}
render=$(realpath -m "$build/tools/tolvaring-render")
app=$(realpath -m "$build/app/tolvaring")

for program in "$render" "$app"; do
    if [[ ! -x $program ]]; then
        echo "make-doc-pictures.sh: no $program; build $build first" >&2
        exit 1
    fi
done

# What the script starts (for the application's picture, under names of its
# own) is stopped by process id however the script ends, the last started
# first and each waited for, so the JACK server goes after its clients: four
# runs that stopped them all at once each left the server's entry in JACK's
# shared registry of servers, which has room for eight, and a full registry
# keeps every later server from starting.
work=$(mktemp -d)
pids=()
stop_all()
{
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM "${pids[i]}" 2> /dev/null || true
        wait "${pids[i]}" 2> /dev/null || true
    done
    rm -rf "$work"
}
trap stop_all EXIT

"$render" -o docs/tolvaring.png
"$render" -o "$work/demo.mp4"
ffmpeg -nostdin -loglevel error -y -ss 9.5 -i "$work/demo.mp4" -frames:v 1 docs/tolvaring-video-frame.png
echo "docs/tolvaring.png, docs/tolvaring-video-frame.png"

web/make-example.sh "$render" > /dev/null
TOLVARING_RENDER=$render node scripts/web-player-picture.mjs docs/web-player.png 9.5
echo "docs/web-player.png"

# Waits, with a deadline, for a command to succeed.
wait_for()
{
    local what=$1 tries=0
    shift
    until "$@" > /dev/null 2>&1; do
        tries=$((tries + 1))
        if [[ $tries -ge 300 ]]; then
            echo "make-doc-pictures.sh: $what did not happen within 30 s" >&2
            exit 1
        fi
        sleep 0.1
    done
}

# The application's picture, on a JACK server and X display of the script's own.
export JACK_DEFAULT_SERVER="tolvaring-pictures-$$"
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" PIPEWIRE_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$work/runtime"

display=$(for n in $(seq 90 120); do [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || { echo ":$n"; break; }; done)
Xvfb "$display" -screen 0 1600x400x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
wait_for "the X server $display" xwininfo -root

jackd --no-realtime --name "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 > /dev/null 2>&1 &
pids+=($!)
wait_for "the JACK server" jack_lsp

# Each at a tempo of its own, so that the three bands' clicks mostly fall apart.
for click in "60 low 90" "700 mid 120" "7000 high 160"; do
    read -r frequency name bpm <<< "$click"
    jack_metro --frequency "$frequency" --bpm "$bpm" --duration 60 --amplitude 0.9 --name "metro-$name" > /dev/null 2>&1 &
    pids+=($!)
done
wait_for "the three metronomes" bash -c '[[ $(jack_lsp | grep -c "^metro-.*:") -eq 3 ]]'

# jack_metro names its port after the tempo.
port()
{
    jack_lsp | grep "^metro-$1:" | head -n 1
}
"$app" --connect "$(port low)" "$(port mid)" > /dev/null 2> "$work/app.err" &
pids+=($!)
wait_for "the application's status line" grep -q "Metering JACK" "$work/app.err"
jack_connect "$(port high)" Tolvaring:in_1

# The picture is of the meter's history, so it is taken once the audio has
# filled the graph's width: 1130 columns of 11 ms.
sleep 14
window=$(xwininfo -root -tree | awk '/"Tolvaring"/ { print $1; exit }')
read -r x y width height < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }')
ffmpeg -nostdin -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${width}x$height" -i "$DISPLAY+$x,$y" -frames:v 1 -pix_fmt rgb24 docs/tolvaring-app.png
echo "docs/tolvaring-app.png"
