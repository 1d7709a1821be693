#!/usr/bin/env bash
# Checks that a program's --help and its manual page name the same options and
# the same exit statuses, so neither falls behind the other:
#
#   check-manual-page.sh PROGRAM MANUAL_PAGE
#
# --help's options are the first word of its lines that start with a dash
# ("-o,--output FILE" gives -o and --output); the manual page's are the dashed
# words of each item heading (.TP's next line) in its OPTIONS section. The exit
# statuses are the numbers --help gives after "Exit status:" ("0 when ...") and
# the item headings of the manual page's EXIT STATUS section.
set -euo pipefail

program=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$program" --help > "$work/help"

grep -E '^ +-' "$work/help" | sed -E 's/^ +//; s/ .*//' | tr ',' '\n' | sort -u > "$work/help-options"
grep -o 'Exit status:.*' "$work/help" | grep -oE '\b[0-9]+ (when|for)\b' | sed 's/ .*//' | sort -u > "$work/help-statuses"

# The item headings of one section of the page, with roff's \- as a dash.
item_headings()
{
    sed 's/\\-/-/g' "$page" | awk -v section="$1" '
        /^\.SH / { inside = ($0 == ".SH " section); next }
        inside && heading { print; heading = 0 }
        inside && /^\.TP/ { heading = 1 }'
}

item_headings OPTIONS | grep -oE '(^| )--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^ //' | sort -u > "$work/page-options"
item_headings 'EXIT STATUS' | grep -oE '^\.B [0-9]+$' | sed 's/^\.B //' | sort -u > "$work/page-statuses"

failed=false

compare()
{
    local what=$1 from_help=$2 from_page=$3

    if [[ ! -s $from_help || ! -s $from_page ]]; then
        echo "FAIL: no $what found in $([[ -s $from_help ]] && echo "$page" || echo "$program --help")"
        failed=true
    elif ! diff "$from_help" "$from_page" > "$work/differ"; then
        echo "FAIL: $what differ (< only in $program --help, > only in $page):"
        grep '^[<>]' "$work/differ"
        failed=true
    else
        echo "ok: the same $what in --help and $(basename "$page"): $(tr '\n' ' ' < "$from_help")"
    fi
}

compare options "$work/help-options" "$work/page-options"
compare "exit statuses" "$work/help-statuses" "$work/page-statuses"

[[ $failed == false ]]
