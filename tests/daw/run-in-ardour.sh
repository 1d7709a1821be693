#!/usr/bin/env bash
# Runs tolvaring-in-ardour.lua in Ardour 7 (Debian's ardour package) with no
# window: scans the built bundle the way Ardour does, then drives a session
# through Ardour's Lua session tool. Everything happens under a throwaway home,
# so no user's Ardour settings or plug-in cache take part or are touched.
#
# Usage: run-in-ardour.sh <Tolvaring.vst3/Contents/x86_64-linux/Tolvaring.so>
set -euo pipefail

module="$1"
script="$(cd "$(dirname "$0")" && pwd)/tolvaring-in-ardour.lua"
bundle="$(cd "$(dirname "$module")/../.." && pwd)"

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

# ~/.vst3 is where Ardour looks for VST 3 bundles on Linux.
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

timeout "$sessionTimeout" ardour7-lua "$script" "$work"
