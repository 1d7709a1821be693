#!/usr/bin/env bash
# Runs the README's commands where a newcomer meets them: on a freshly made
# Debian 12 (debootstrap's minbase variant, plus sudo, git and ca-certificates,
# from the mirror this machine's apt sources name, and ccache reading this
# machine's compiler cache), as a user with sudo, in a clone of the commit
# checked out here. There:
#
#   scripts/package.sh, scripts/check-package.sh (lintian's verdict included),
#   then scripts/install.sh with its demo render;
#   every package the two installed purged again, so only the base system is left;
#   the .deb installed with apt, which must bring every library it needs;
#   tolvaring-render from PATH: --version, and a FLAC and an MP3 rendered;
#   the plug-in in /usr/lib/vst3 and /usr/lib/lv2, with every library and
#   symbol it needs found, and the LV2 listed by lv2ls;
#   apt remove, leaving none of the package's files behind.
#
# It proves that nothing the scripts need is missing from their own set-up,
# which the test machine cannot show: it has everything installed already.
#
# The new system lives in a folder of its own under TMPDIR (/var/tmp by
# default) with /proc mounted in it, and the compiler cache read-only; the
# mounts go, and the folder with it, however the run ends. Nothing outside
# that folder is changed, apart from installing what the script itself needs.
# It makes a root file system, so it runs only as root.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$(dirname "$0")/.."
source scripts/checks.sh

checks_name=fresh-debian
suite=bookworm

if [[ $(id -u) -ne 0 ]]; then
    echo "test-fresh-debian.sh makes a Debian root with debootstrap, so only root can run it" >&2
    exit 1
fi

set_up --fresh-debian

started=$(date +%s)
commit=$(git rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/tolvaring-fresh-debian.XXXXXX")
root=$work/root

# Whatever is mounted in the root is unmounted, deepest first, and the folder is
# removed only when nothing is mounted there any more: a mount left behind would
# let rm reach into this machine's own files.
mounts_in_work() { awk -v work="$work" 'index($5, work "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r; }

remove_work()
{
    local mount
    for mount in $(mounts_in_work); do
        umount "$mount" || umount --lazy "$mount" || true
    done

    if [[ -n $(mounts_in_work) ]]; then
        echo "Still mounted in $work, so it is left in place: $(mounts_in_work)" >&2
        return
    fi

    rm -rf --one-file-system "$work"
}

trap remove_work EXIT

#===============================================================================
# The new system, from the mirror and for the suites this machine uses: the
# Debian archive and, where this machine has them, its updates and security
# archives.

debian_archives=$(apt-cache policy | awk -v suite="$suite" '
    $2 ~ /^https?:\/\// && $3 ~ ("^" suite "(-updates|-security)?/main$") && $5 == "Packages" {
        sub("/main$", "", $3); print $2, $3 }' | sort -u)
mirror=$(awk -v suite="$suite" '$2 == suite { print $1; exit }' <<< "$debian_archives")
[[ -n $mirror ]] || stop_checks "this machine's apt sources name no mirror for Debian's $suite main"

echo "Making a fresh Debian $suite from $mirror in $root"
debootstrap --variant=minbase --include=sudo,git,ca-certificates,ccache "$suite" "$root" "$mirror" > "$work/log" 2>&1 \
    || { tail -n 30 "$work/log"; stop_checks "debootstrap could not make the root"; }
pass "debootstrap made a minbase $suite with sudo, git, ca-certificates and ccache"

awk '{ print "deb " $1 " " $2 " main" }' <<< "$debian_archives" > "$root/etc/apt/sources.list"
# How this machine reaches the mirror (a proxy, an archive snapshot whose
# Release files are past their date) holds inside the root too.
apt-config dump | grep -E '^Acquire::(https?::Proxy|Check-Valid-Until|Check-Date) ' > "$root/etc/apt/apt.conf.d/00this-machine" || true
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount -t proc proc "$root/proc"

# This machine's compiler cache, read-only: the newcomer's builds take the
# objects this machine's builds with the same flags made, and compile the rest.
# It hides no missing package: the cache checks every header a compile read,
# and linking and CMake's checks are never cached.
machine_cache=$(ccache --get-config cache_dir 2> /dev/null || true)

if [[ -d $machine_cache ]]; then
    mkdir "$root/var/cache/this-machine-ccache"
    mount --bind "$machine_cache" "$root/var/cache/this-machine-ccache"
    mount -o remount,bind,ro "$root/var/cache/this-machine-ccache"
    printf '%s\n' "cache_dir = /var/cache/this-machine-ccache" "read_only = true" "stats = false" \
                  "temporary_dir = /tmp/ccache" "stats_log = /tmp/ccache-stats.log" > "$root/etc/ccache.conf"
fi

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

newcomer=newcomer
home=/home/$newcomer
in_root useradd --create-home --shell /bin/bash "$newcomer"
echo "$newcomer ALL=(ALL:ALL) NOPASSWD: ALL" > "$root/etc/sudoers.d/$newcomer"
chmod 0440 "$root/etc/sudoers.d/$newcomer"

# A clone of its own, not hard links into this checkout's objects, since the
# newcomer owns every file of it.
git clone --quiet --no-hardlinks "$PWD" "$root$home/tolvaring"
git -C "$root$home/tolvaring" checkout --quiet --detach "$commit"
in_root chown -R "$newcomer:$newcomer" "$home/tolvaring"

# Runs a command line in the clone as the newcomer, with the environment of a
# fresh login and the proxy settings and locale this machine's environment has.
as_newcomer()
{
    local passed=()
    local variable
    # The compiler cache keys on the locale, so it is this machine's.
    for variable in http_proxy https_proxy no_proxy LANG LC_ALL LC_CTYPE LC_MESSAGES; do
        [[ -n ${!variable:-} ]] && passed+=("$variable=${!variable}")
    done

    chroot "$root" runuser -u "$newcomer" -- env -i HOME="$home" USER="$newcomer" LOGNAME="$newcomer" \
        PATH=/usr/local/bin:/usr/bin:/bin "${passed[@]}" \
        bash -c "cd ~/tolvaring && $1" < /dev/null
}

installed_packages() { in_root dpkg-query -W -f='${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' | sort; }
installed_packages > "$work/base-packages"

#===============================================================================
# The README's commands, each as written there

as_newcomer "scripts/package.sh" > "$work/log" 2>&1 || { tail -n 60 "$work/log"; stop_checks "scripts/package.sh failed"; }
package=$(cd "$root$home/tolvaring" && ls build/package/tolvaring_*.deb 2> /dev/null || true)
check "scripts/package.sh wrote build/package/tolvaring_*.deb (${package:-none})" test -n "$package"

as_newcomer "scripts/check-package.sh" > "$work/log" 2>&1 && checked=true || checked=false
check "scripts/check-package.sh passes without root ($(tail -n 1 "$work/log"))" "$checked"
$checked || grep '^FAILED' "$work/log" || tail -n 30 "$work/log"

as_newcomer "scripts/install.sh" > "$work/log" 2>&1 || { tail -n 60 "$work/log"; stop_checks "scripts/install.sh failed"; }
check "scripts/install.sh put the plug-in in ~/.vst3" test -f "$root$home/.vst3/Tolvaring.vst3/Contents/x86_64-linux/Tolvaring.so"
check "scripts/install.sh put the LV2 bundle in ~/.lv2" test -f "$root$home/.lv2/Tolvaring.lv2/manifest.ttl"
demo_size=$(png_size "$root$home/tolvaring/build/release/tolvaring-demo.png")
check "scripts/install.sh rendered the demo to a 1280x200 PNG (got ${demo_size:-nothing})" test "$demo_size" == 1280x200

if [[ -d $machine_cache ]]; then
    echo "Compiles this machine's cache served: $(in_root ccache --show-log-stats | sed -n 's/^ *Hits: *//p')"
fi

# The build's packages go again, so that the package must bring what it needs.
brought=$(installed_packages | comm -13 "$work/base-packages" -)
# shellcheck disable=SC2086
{ in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $brought &&
  in_root env DEBIAN_FRONTEND=noninteractive apt-get autoremove --purge -y -q; } > "$work/log" 2>&1 \
    || { tail -n 30 "$work/log"; stop_checks "apt-get could not purge what the build installed"; }
check "the packages the build installed are purged again" diff "$work/base-packages" <(installed_packages)

#===============================================================================
# The package, installed as the README says

as_newcomer "sudo DEBIAN_FRONTEND=noninteractive apt install -y ./build/package/tolvaring_*.deb" > "$work/log" 2>&1 \
    || { tail -n 30 "$work/log"; stop_checks "sudo apt install ./build/package/tolvaring_*.deb failed"; }
pass "sudo apt install ./build/package/tolvaring_*.deb installs it"
in_root dpkg-query --listfiles tolvaring > "$work/package-files"

check "tolvaring-render is on PATH at /usr/bin" test "$(as_newcomer 'command -v tolvaring-render')" == /usr/bin/tolvaring-render
check "tolvaring-render --version runs from PATH" as_newcomer "tolvaring-render --version > /dev/null"

# Six seconds of music as a user has it: a pulsing bass and a high tone over
# noise, as FLAC and as MP3.
songs=()
for format in flac mp3; do
    ffmpeg -loglevel error -f lavfi \
           -i "aevalsrc=0.5*sin(2*PI*55*t)*lt(mod(t\,0.5)\,0.2)+0.1*sin(2*PI*6000*t):s=44100:d=6" \
           -f lavfi -i "anoisesrc=a=0.05:d=6:r=44100" -filter_complex amerge=inputs=2 \
           "$root$home/$format-song.$format"
    songs+=("~/$format-song.$format")
done
in_root chown "$newcomer:$newcomer" "$home/flac-song.flac" "$home/mp3-song.mp3"

as_newcomer "mkdir ~/pictures && tolvaring-render --output-dir ~/pictures ${songs[*]}" > "$work/log" 2>&1 \
    && rendered=true || rendered=false
check "tolvaring-render renders a FLAC and an MP3 from PATH (it said: $(tr '\n' ' ' < "$work/log"))" "$rendered"
sizes=$(for format in flac mp3; do png_size "$root$home/pictures/$format-song.png"; echo; done)
check "both pictures are 1280x200 PNGs (got: ${sizes//$'\n'/ })" test "$sizes" == $'1280x200\n1280x200'

for plugin in /usr/lib/vst3/Tolvaring.vst3/Contents/x86_64-linux/Tolvaring.so /usr/lib/lv2/Tolvaring.lv2/libTolvaring.so; do
    unresolved=$(in_root ldd -r "$plugin" 2>&1 | grep -E 'not found|undefined symbol' || true)
    check "the plug-in is in $plugin with every library and symbol it needs${unresolved:+; missing: $unresolved}" \
        test -f "$root$plugin" -a -z "$unresolved"
done

# An LV2 host's view: lilv, the library LV2 hosts read bundles with, finds it
# on its usual path. Its tools go again before the package is removed.
lv2_uri=$(sed -n 's/^set(TOLVARING_LV2_URI "\(.*\)")$/\1/p' CMakeLists.txt)
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends lilv-utils > "$work/log" 2>&1 \
    || { tail -n 30 "$work/log"; stop_checks "apt-get could not install lilv-utils"; }
check "lv2ls lists $lv2_uri" test "$(in_root lv2ls | grep -cxF "$lv2_uri")" -eq 1
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q --autoremove lilv-utils > "$work/log" 2>&1 \
    || { tail -n 30 "$work/log"; stop_checks "apt-get could not purge lilv-utils"; }

as_newcomer "sudo DEBIAN_FRONTEND=noninteractive apt remove -y tolvaring" > /dev/null 2>&1 \
    || stop_checks "sudo apt remove tolvaring failed"
left=$(while read -r path; do if [[ -e $root$path && ! -d $root$path ]]; then echo "$path"; fi; done < "$work/package-files")
check "sudo apt remove tolvaring leaves none of its files${left:+; left: $left}" test -z "$left"
check "and no /usr/lib/vst3" test ! -e "$root/usr/lib/vst3"
check "and no /usr/lib/lv2/Tolvaring.lv2" test ! -e "$root/usr/lib/lv2/Tolvaring.lv2"

echo "The fresh Debian took $(( ($(date +%s) - started) / 60 )) min $(( ($(date +%s) - started) % 60 )) s"
finish_checks
