# shellcheck shell=bash
# Sourced, from the project's folder, by the scripts that build Tolvaring in
# Release (install.sh, package.sh) after common.sh: installs what the build
# needs and builds the plug-in, tolvaring-render and the package's documents in
# release_build.

set_up
cmake -S . -B "$release_build" -DCMAKE_BUILD_TYPE=Release "${juce_options[@]}"
cmake --build "$release_build" --parallel "$(nproc)"
