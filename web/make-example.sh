#!/usr/bin/env bash
# Makes the example page's song and its meter data in web/example/ (not kept
# in git): the render tool's built-in demo, taken out of a lossless video's
# FLAC track as WAV, its data as JSON and binary, and the logo. Then serve web/:
#
#   web/make-example.sh [path/to/tolvaring-render]
#   python3 -m http.server --bind 127.0.0.1 --directory web 8000   # http://127.0.0.1:8000/
set -euo pipefail
cd "$(dirname "$0")"

render=${1:-../build/release/tools/tolvaring-render}
[[ -x $render ]] || render=../build/tests/tools/tolvaring-render

if [[ ! -x $render ]]; then
    echo "make-example.sh: no built tolvaring-render; build it first or give its path" >&2
    exit 1
fi

mkdir -p example
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$render" -o "$scratch/demo.mkv" --size 350x100 --fps 1 --video-quality lossless
ffmpeg -loglevel error -y -i "$scratch/demo.mkv" -vn -c:a pcm_s16le "$scratch/demo.wav"
"$render" "$scratch/demo.wav" -o "$scratch/demo.json"
"$render" "$scratch/demo.wav" -o "$scratch/demo.dat"
mv "$scratch/demo.wav" "$scratch/demo.json" "$scratch/demo.dat" example/
cp ../resources/logo.svg example/logo.svg
echo "web/example/: demo.wav, demo.json, demo.dat, logo.svg"
