#!/usr/bin/env bash
# Builds Tolvaring in Release, installs the VST 3 bundle into ~/.vst3 and the
# LV2 bundle into ~/.lv2, where Linux hosts look for plug-ins, says where the
# application is, and renders a picture of the meter showing the built-in demo,
# so you can see it working without a DAW.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$(dirname "$0")/.."

source scripts/build-release.sh

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/$bundle_name"
cp -R "$release_bundle" "$HOME/.vst3/"
echo "Installed $HOME/.vst3/$bundle_name"

mkdir -p "$HOME/.lv2"
rm -rf "$HOME/.lv2/$lv2_bundle_name"
cp -R "$release_lv2_bundle" "$HOME/.lv2/"
echo "Installed $HOME/.lv2/$lv2_bundle_name"
echo "Built the application: $release_build/app/tolvaring (the Debian package puts it on PATH)"

"$release_build/tools/tolvaring-render" --output "$release_build/tolvaring-demo.png"
echo "Rendered the demo: $release_build/tolvaring-demo.png"
