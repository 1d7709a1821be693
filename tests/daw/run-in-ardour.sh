#!/usr/bin/env bash
# Runs tolvaring-in-ardour.lua in Ardour 7 (Debian's ardour package) with no
# window: finds the built bundle the way Ardour does (its scanner for a VST 3,
# the LV2 path for an LV2), then drives a session at the given sample rate
# through Ardour's Lua session tool. Everything happens under a throwaway home,
# so no user's Ardour settings or plug-in cache take part or are touched.
#
# Usage: run-in-ardour.sh VST3 <rate> <Tolvaring.vst3/Contents/x86_64-linux/Tolvaring.so>
#        run-in-ardour.sh LV2 <rate> <Tolvaring.lv2/Tolvaring.so>
set -euo pipefail
source "$(dirname "$0")/../shared/lv2-path.sh"

format="$1"
rate="$2"
module="$3"
script="$(cd "$(dirname "$0")" && pwd)/tolvaring-in-ardour.lua"

ardourLibraries=/usr/lib/ardour7
scanner="$ardourLibraries/ardour-vst3-scanner"

# Generous bounds: a run takes about ten seconds, and they only end a hang.
scanTimeout=60
sessionTimeout=150

if ! command -v ardour7-lua > /dev/null || [[ ! -x "$scanner" ]]; then
    echo "Ardour 7 is not installed: run scripts/setup-debian.sh --tests" >&2
    exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvaring-ardour.XXXXXX")"
trap 'rm -rf "$work"' EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"

if [[ $format == LV2 ]]; then
    # Ardour reads every bundle on the LV2 path when it starts.
    make_lv2_path "$HOME/.lv2" "$(dirname "$module")"
    export LV2_PATH="$HOME/.lv2"
    timeout "$sessionTimeout" ardour7-lua "$script" "$work" "$format" "$rate"
    exit
fi

# ~/.vst3 is where Ardour looks for VST 3 bundles on Linux.
bundle="$(cd "$(dirname "$module")/../.." && pwd)"
mkdir -p "$HOME/.vst3"
cp -R "$bundle" "$HOME/.vst3/"
installed="$HOME/.vst3/$(basename "$bundle")"

# The Lua tool never scans: it reads the scanner's cache, and only trusts it
# when the cache file is newer, in whole seconds, than the module. Dating the
# copied module a minute back makes the scan below always count.
find "$installed" -name '*.so' -exec touch -d "@$(( $(date +%s) - 60 ))" {} +

echo "Scanning $installed"
if ! LD_LIBRARY_PATH="$ardourLibraries" timeout "$scanTimeout" "$scanner" "$installed"; then
    echo "FAILED Ardour's scanner could not load $installed" >&2
    exit 1
fi

timeout "$sessionTimeout" ardour7-lua "$script" "$work" "$format" "$rate"
