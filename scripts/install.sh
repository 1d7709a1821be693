#!/usr/bin/env bash
# Builds Tolvaring in Release and installs the VST 3 bundle into ~/.vst3, where
# Linux hosts look for plug-ins.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-debian.sh

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release ${TOLVARING_JUCE_DIR:+-DTOLVARING_JUCE_DIR="$TOLVARING_JUCE_DIR"}
cmake --build "$build" --target Tolvaring_VST3 --parallel "$(nproc)"

bundle="$build/Tolvaring_artefacts/Release/VST3/Tolvaring.vst3"
mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/Tolvaring.vst3"
cp -R "$bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/Tolvaring.vst3"
