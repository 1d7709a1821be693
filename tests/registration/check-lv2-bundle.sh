#!/usr/bin/env bash
# Checks the built Tolvaring.lv2 with the tools LV2 users and packagers run:
# lv2_validate must find neither an error nor a warning in its Turtle, lv2ls
# must list it once, and lv2info must describe it in full, as an analyser with
# stereo audio, the host's bypass on lv2:enabled and an X11 UI, and no link
# made up from the maker's empty e-mail or web site.
#
# Usage: check-lv2-bundle.sh <Tolvaring.lv2 folder> <plug-in URI>
set -euo pipefail
source "$(dirname "$0")/../shared/lv2-path.sh"

bundle=$1
uri=$2

work=$(mktemp -d "${TMPDIR:-/tmp}/tolvaring-lv2.XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0

check()
{
    local what=$1
    shift

    if "$@"; then
        echo "ok     $what"
    else
        echo "FAILED $what"
        failures=$((failures + 1))
    fi
}

# lv2_validate reports to standard error, and exits 0 on errors too.
lv2_validate "$bundle"/*.ttl > "$work/validate" 2>&1 || true
grep -v '^Skipping file' "$work/validate" || true
check "lv2_validate finds no error" grep -q '^Found 0 errors' "$work/validate"
check "lv2_validate gives no warning" bash -c "! grep -qi 'warning' '$work/validate'"

make_lv2_path "$work/lv2" "$bundle"
export LV2_PATH=$work/lv2

check "lv2ls lists the plug-in once" test "$(lv2ls | grep -cxF "$uri")" -eq 1
check "its URI is an http(s) URI" bash -c "[[ '$uri' == http://* || '$uri' == https://* ]]"

lv2info "$uri" > "$work/info" 2>&1 || true
cat "$work/info"

info_says()
{
    grep -qE "^[[:space:]]*$1\$" "$work/info"
}

check "lv2info names it Tolvaring" info_says "Name: +Tolvaring"
check "lv2info says it is an analyser" info_says "Class: +Analyser Plugin"
check "lv2info names its maker quarnsdale" info_says "Author: +quarnsdale"
check "lv2info shows no made-up e-mail or web site" bash -c "! grep -qE 'Author (Email|Homepage)' '$work/info'"
check "lv2info finds its X11 UI" info_says "Class: +http://lv2plug.in/ns/extensions/ui#X11UI"
check "lv2info lists no preset" bash -c "! grep -A1 '^[[:space:]]*Presets:' '$work/info' | grep -q 'preset'"
check "lv2info finds nine ports" bash -c "[[ \$(grep -c '^[[:space:]]*Port [0-9]*:' '$work/info') -eq 9 ]]"
check "four of them stereo audio in and out" bash -c "[[ \$(grep -cE 'Symbol: +audio_(in|out)_[12]\$' '$work/info') -eq 4 ]]"
check "the host's bypass is the port designated lv2:enabled" \
    bash -c "grep -A4 'Symbol: *enabled\$' '$work/info' | grep -q 'Designation: *http://lv2plug.in/ns/lv2core#enabled'"

if [[ $failures -gt 0 ]]; then
    echo "$failures check(s) failed"
    exit 1
fi
