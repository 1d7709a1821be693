# shellcheck shell=bash
# Sourced by the scripts that check what a user's machine sees (the package, a
# fresh Debian): each check is one line, "ok: …" or "FAILED: …", and the script
# ends with "NAME: N passed, N failed", failing when any check did.
#
# Set checks_name before the first check.

checks_passed=0
checks_failed=0

pass() { echo "ok: $*"; checks_passed=$((checks_passed + 1)); }
fail() { echo "FAILED: $*"; checks_failed=$((checks_failed + 1)); }

# check WHAT COMMAND...: passes when COMMAND succeeds.
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

finish_checks() { echo "$checks_name: $checks_passed passed, $checks_failed failed"; exit $((checks_failed > 0)); }

# Fails with WHAT and ends the checks: for a step the later checks stand on.
stop_checks() { fail "$*"; finish_checks; }

# The width and height of a PNG, from its header's bytes 16 to 23, as WxH; nothing
# when the file is not a PNG.
png_size()
{
    [[ "$(head -c 8 "$1" 2> /dev/null | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] || return 0
    od -An -tu1 -j16 -N8 "$1" \
        | awk '{ printf "%dx%d", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }'
}
