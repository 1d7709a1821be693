# shellcheck shell=bash
# Sourced by every script that builds or tests, before it changes folder: where
# the build takes JUCE from, the build folders, the bundle's place in them, the
# virtual display and the set-up, each said here once.
#
# JUCE is Debian's juce-modules-source by default; the JUCE source tree (7 or
# 8) that TOLVARING_JUCE_DIR names otherwise, built in folders of its own so
# that builds against different frameworks never share a CMake cache.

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

# Compiles through ccache where it is installed (the test set-up installs it):
# the builds of one run that share flags (the tests' and the package's Release
# builds) compile JUCE's modules once, and a later run compiles only what
# changed. Paths under the project's folder are hashed relative to it, so a
# clone elsewhere, or a build folder of another name, shares the same objects.
# Asked again once set_up has installed it, so that a new machine's first build
# is cached too.
project_folder=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

compile_through_ccache()
{
    if command -v ccache > /dev/null; then
        export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
        export CCACHE_BASEDIR=$project_folder CCACHE_NOHASHDIR=true
    fi
}

compile_through_ccache

# Runs a stage of a build or test script and says how long it took, so that a
# whole run shows where its time goes.
timed()
{
    local name=$1 started=$SECONDS
    shift
    "$@"
    note_time "[time] $name: $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
}

# Prints a time, and appends it to TOLVARING_TIMES_FILE when that is set, so that
# a run's stage times outlast its log.
note_time()
{
    echo "$1"

    if [[ -n ${TOLVARING_TIMES_FILE:-} ]]; then
        echo "$1" >> "$TOLVARING_TIMES_FILE"
    fi
}

# Relative to the project's folder, where every script works.
release_build=build/release$juce_suffix
tests_build=build/tests$juce_suffix
package_folder=build/package$juce_suffix
bundle_name=Tolvaring.vst3
release_bundle=$release_build/Tolvaring_artefacts/Release/VST3/$bundle_name
lv2_bundle_name=Tolvaring.lv2
release_lv2_bundle=$release_build/Tolvaring_artefacts/Release/LV2/$lv2_bundle_name

# Runs a command with a virtual X display of its own, which xvfb-run starts on
# a free display number and stops again by its process id.
on_virtual_display()
{
    xvfb-run --auto-servernum --server-args="-screen 0 1920x1080x24" "$@"
}

# Installs what scripts/setup-debian.sh lists for the given groups (none: what
# the build needs), once per run: the scripts a script runs know what it set up
# through TOLVARING_SET_UP. With --tests also the web player's test tools
# (puppeteer-core, to drive Debian's chromium) from the npm registry, exactly
# as tests/web/package-lock.json pins them.
set_up()
{
    local group

    for group in build "$@"; do
        if [[ " ${TOLVARING_SET_UP:-} " != *" $group "* ]]; then
            scripts/setup-debian.sh "$@"
            export TOLVARING_SET_UP="${TOLVARING_SET_UP:-} build $*"
            compile_through_ccache

            if [[ " $* " == *" --tests "* ]]; then
                install_web_test_tools
            fi

            return
        fi
    done
}

# npm ci again only when the lock file changed since the last one: it empties
# node_modules first, and the tests need nothing else.
install_web_test_tools()
{
    local folder=$project_folder/tests/web

    if ! cmp -s "$folder/package-lock.json" "$folder/node_modules/.installed-from-lock.json" 2> /dev/null; then
        (cd "$folder" && npm ci --no-audit --no-fund --ignore-scripts)
        cp "$folder/package-lock.json" "$folder/node_modules/.installed-from-lock.json"
    fi
}
