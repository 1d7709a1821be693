# shellcheck shell=bash
# Sourced, from the project's folder, by the scripts that build Tolvaring in
# Release (install.sh, package.sh) after juce-source.sh: installs what the build
# needs, builds the plug-in, tolvaring-render and the package's documents, and
# sets release_build to the build folder.

scripts/setup-debian.sh

release_build=build/release$juce_suffix
cmake -S . -B "$release_build" -DCMAKE_BUILD_TYPE=Release "${juce_options[@]}"
cmake --build "$release_build" --parallel "$(nproc)"
