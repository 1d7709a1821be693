#!/usr/bin/env bash
# Builds Tolvaring in Release, installs the VST 3 bundle into ~/.vst3, where
# Linux hosts look for plug-ins, and renders a picture of the meter showing the
# built-in demo, so you can see it working without a DAW.
set -euo pipefail
source "$(dirname "$0")/juce-source.sh"
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

build=build/release$juce_suffix
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release "${juce_options[@]}"
cmake --build "$build" --target Tolvaring_VST3 tolvaring-render --parallel "$(nproc)"

bundle="$build/Tolvaring_artefacts/Release/VST3/Tolvaring.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tolvaring.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tolvaring.vst3"

"$build/tools/tolvaring-render" --output "$build/tolvaring-demo.png"
echo "Rendered the demo: $build/tolvaring-demo.png"
