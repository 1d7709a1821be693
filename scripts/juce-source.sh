# Sourced by the scripts that build, before they change folder: where the build
# takes JUCE from. Debian's juce-modules-source by default; the JUCE source tree
# (7 or 8) that TOLVARING_JUCE_DIR names otherwise, built in folders of its own
# so that builds against different frameworks never share a CMake cache.
#
# Sets juce_options (the CMake arguments) and juce_suffix (for build folders).

juce_options=()
juce_suffix=""

if [[ -n "${TOLVARING_JUCE_DIR:-}" ]]; then
    if [[ ! -f "$TOLVARING_JUCE_DIR/CMakeLists.txt" || ! -d "$TOLVARING_JUCE_DIR/modules/juce_core" ]]; then
        echo "TOLVARING_JUCE_DIR ($TOLVARING_JUCE_DIR) is not a JUCE source tree: it has no CMakeLists.txt and modules/juce_core" >&2
        exit 1
    fi

    juce_tree=$(cd "$TOLVARING_JUCE_DIR" && pwd)
    juce_options=(-DTOLVARING_JUCE_DIR="$juce_tree")
    juce_suffix="-$(basename "$juce_tree")"
fi
