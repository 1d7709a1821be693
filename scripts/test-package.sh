#!/usr/bin/env bash
# Installs the Debian package as a user installs it, with apt, runs tolvaring
# and tolvaring-render from PATH, hosts the installed plug-in in the project's VST 3
# test host, and removes the package again, checking that nothing of it is
# left. scripts/check-package.sh checks the package's insides first, without
# installing it.
#
#   scripts/test-package.sh [HOST_BUILD]
#
# HOST_BUILD is the build folder whose test host (tolvaring_host_tests) loads
# the installed plug-in, built there first when it is not: build/tests by
# default, as scripts/test.sh leaves it.
#
# It installs into the system, so it runs as root, and only where no tolvaring
# package is installed; whatever it installs, it removes however it ends.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$(dirname "$0")/.."
source scripts/checks.sh

checks_name=installed-package
package_name=tolvaring

if [[ $(id -u) -ne 0 ]]; then
    echo "test-package.sh installs the package into the system, so only root can run it" >&2
    exit 1
fi

package_status=$(dpkg-query -W -f='${db:Status-Status}' "$package_name" 2>/dev/null || true)

if [[ -n $package_status && $package_status != not-installed ]]; then
    echo "A $package_name package is on this machine already ($package_status); test-package.sh leaves it alone" >&2
    exit 1
fi

host_build=${1:-$tests_build}

set_up --tests --package
scripts/package.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release_build/CMakeCache.txt")
package=$package_folder/${package_name}_${version}_$(dpkg --print-architecture).deb
installed_bundle=/usr/lib/vst3/$bundle_name
installed_lv2_bundle=/usr/lib/lv2/$lv2_bundle_name
lv2_uri=$(sed -n 's/^set(TOLVARING_LV2_URI "\(.*\)")$/\1/p' CMakeLists.txt)

cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=Release -DTOLVARING_BUILD_TESTS=ON "${juce_options[@]}"
cmake --build "$host_build" --target tolvaring_host_tests --parallel "$(nproc)"

#===============================================================================
work=$(mktemp -d)
installed_packages() { dpkg-query -W -f='${db:Status-Status} ${Package}\n' | sed -n 's/^installed //p' | sort; }
installed_packages > "$work/installed-before"
vst3_folder_existed=false
[[ -e /usr/lib/vst3 ]] && vst3_folder_existed=true

# Purges the package and whatever apt brought along with it.
remove_what_was_installed()
{
    if [[ $(dpkg-query -W -f='${db:Status-Status}' "$package_name" 2>/dev/null || true) != not-installed ]]; then
        dpkg --purge "$package_name" > /dev/null 2>&1 || true
    fi

    local brought
    brought=$(installed_packages | comm -13 "$work/installed-before" -)

    if [[ -n $brought ]]; then
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $brought > /dev/null || true
    fi
}

# However the check ends, the system is left as it was found.
trap 'remove_what_was_installed; rm -rf "$work"' EXIT

[[ -f $package ]] || stop_checks "package.sh wrote no $package (it wrote: $(ls "$package_folder"))"
dpkg-deb --contents "$package" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' | sort > "$work/files"

#===============================================================================
# Installed as a user installs it

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$package" > "$work/apt" 2>&1 \
    || { cat "$work/apt"; stop_checks "apt-get install ./$package failed"; }
pass "apt-get installs it"

dpkg-query --listfiles "$package_name" | sort > "$work/installed"
missing_files=$(comm -23 "$work/files" "$work/installed"
                while read -r path; do if [[ ! -f $path ]]; then echo "$path"; fi; done < "$work/files")
check "every one of its files is installed, and dpkg knows it${missing_files:+; not: $missing_files}" test -z "$missing_files"
check "tolvaring-render is found on PATH at /usr/bin" test "$(command -v tolvaring-render)" == /usr/bin/tolvaring-render

reported_version=$(tolvaring-render --version 2>&1 || true)
check "tolvaring-render --version says $version (it says: $reported_version)" test "$reported_version" == "$version"

check "tolvaring is found on PATH at /usr/bin" test "$(command -v tolvaring)" == /usr/bin/tolvaring
reported_version=$(env -u DISPLAY tolvaring --version 2>&1 || true)
check "tolvaring --version says $version with no display (it says: $reported_version)" test "$reported_version" == "$version"
for file in /usr/share/applications/tolvaring.desktop /usr/share/icons/hicolor/scalable/apps/tolvaring.svg \
            /usr/share/metainfo/example.quarnsdale.tolvaring.metainfo.xml /usr/share/man/man1/tolvaring.1.gz; do
    check "$file is installed" test -s "$file"
done

(cd "$work" && tolvaring-render --size 700x150 --output demo.png) > "$work/render" 2>&1 \
    && rendered=true || rendered=false
demo_size=$(png_size "$work/demo.png")
check "tolvaring-render renders the demo to a 700x150 PNG (got ${demo_size:-nothing}; it said: $(cat "$work/render"))" \
    test "$rendered" == true -a "$demo_size" == 700x150

# An LV2 host finds the installed bundle on its usual path.
check "lv2ls lists $lv2_uri once" test "$(env -u LV2_PATH lv2ls | grep -cxF "$lv2_uri")" -eq 1

# The host tests, each in a process of its own as the suite runs them, load the
# installed bundles, and only those: the trace of every file they open shows
# which plug-in binaries were loaded.
TOLVARING_VST3_BUNDLE=$installed_bundle TOLVARING_LV2_BUNDLE=$installed_lv2_bundle \
    on_virtual_display strace -f -qq -e trace=openat -o "$work/host-trace" \
    ctest --test-dir "$host_build" --label-regex '^host$' --output-on-failure > "$work/host" 2>&1 \
    && hosted=true || hosted=false
check "the host tests pass with the plug-ins from $installed_bundle and $installed_lv2_bundle ($(grep -o '[0-9]* tests failed out of [0-9]*' "$work/host"))" "$hosted"
$hosted || tail -n 60 "$work/host"
loaded=$(grep -o 'openat([^"]*"[^"]*/[^/"]*Tolvaring\.so"[^=]*= [0-9][0-9]*' "$work/host-trace" | sed 's/^[^"]*"\([^"]*\)".*/\1/' | sort -u || true)
expected_loaded=$(ls "$installed_bundle"/Contents/*/Tolvaring.so "$installed_lv2_bundle"/*.so | sort)
check "the test host loaded the two installed binaries and no other (loaded: ${loaded//$'\n'/ })" \
    test "$loaded" == "$expected_loaded"

#===============================================================================
# Removed: every file goes, with the package's own folders, and the system is
# left as it was.

dpkg --remove "$package_name" > "$work/remove" 2>&1 || { cat "$work/remove"; stop_checks "dpkg --remove failed"; }
left=$(while read -r path; do if [[ -e $path && ! -d $path ]]; then echo "$path"; fi; done < "$work/installed")
check "dpkg --remove leaves none of its files${left:+; left: $left}" test -z "$left"

dpkg --purge "$package_name" > "$work/purge" 2>&1 || { cat "$work/purge"; stop_checks "dpkg --purge failed"; }
check "dpkg --purge forgets it" \
    test "$(dpkg-query -W -f='${db:Status-Status}' "$package_name" 2>/dev/null || echo not-installed)" == not-installed
left=$(for path in "$installed_bundle" "$installed_lv2_bundle" /usr/share/doc/$package_name; do if [[ -e $path ]]; then echo "$path"; fi; done)
check "its folders are gone${left:+; left: $left}" test -z "$left"
vst3_folder_exists=false
[[ -e /usr/lib/vst3 ]] && vst3_folder_exists=true
check "/usr/lib/vst3 is there only if it was before" test $vst3_folder_exists == $vst3_folder_existed

remove_what_was_installed
check "the installed packages are the ones there before" diff "$work/installed-before" <(installed_packages)

finish_checks
