#!/usr/bin/env bash
# Checks the Debian package as a user's machine meets it. It builds the package
# with package.sh and looks inside (the files and their modes, the control
# fields, the dependencies, lintian's verdict), then installs it with apt, runs
# tolvaring-render from PATH, hosts the installed plug-in in the project's VST 3
# test host, and removes the package again, checking that nothing of it is left.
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
source "$(dirname "$0")/juce-source.sh"
cd "$(dirname "$0")/.."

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

host_build=${1:-build/tests$juce_suffix}

scripts/setup-debian.sh --tests --package
scripts/package.sh

release_build=build/release$juce_suffix
package_folder=build/package$juce_suffix
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release_build/CMakeCache.txt")
architecture=$(dpkg --print-architecture)
package=$package_folder/${package_name}_${version}_${architecture}.deb
bundle_name=Tolvaring.vst3
built_bundle=$release_build/Tolvaring_artefacts/Release/VST3/$bundle_name
installed_bundle=/usr/lib/vst3/$bundle_name

cmake -S . -B "$host_build" -DCMAKE_BUILD_TYPE=Release -DTOLVARING_BUILD_TESTS=ON "${juce_options[@]}"
cmake --build "$host_build" --target tolvaring_host_tests --parallel "$(nproc)"

#===============================================================================
passed=0
failed=0

pass() { echo "ok: $*"; passed=$((passed + 1)); }
fail() { echo "FAILED: $*"; failed=$((failed + 1)); }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
finish() { echo "package: $passed passed, $failed failed"; exit $((failed > 0)); }
stop() { fail "$*"; finish; }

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

[[ -f $package ]] || stop "package.sh wrote no $package (it wrote: $(ls "$package_folder"))"
pass "package.sh wrote $package"

#===============================================================================
# The control fields

field() { dpkg-deb --field "$package" "$1"; }

check "it is called $package_name, version $version, for $architecture" \
    test "$(field Package) $(field Version) $(field Architecture)" == "$package_name $version $architecture"
check "its section is sound and its priority optional" \
    test "$(field Section) $(field Priority)" == "sound optional"
check "it names a maintainer with an address ($(field Maintainer))" \
    grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' <<< "$(field Maintainer)"
check "it names a homepage ($(field Homepage))" grep -Eq '^https://' <<< "$(field Homepage)"
check "its description has a synopsis and a long description" \
    test "$(field Description | sed -n '2,$p' | wc -l)" -ge 2 -a -n "$(field Description | head -n 1)"

#===============================================================================
# The files, as dpkg-deb lists them: exactly the plug-in's bundle as the build
# made it, the tool, its manual page and the documents, all root's, none
# writable but by root, and every executable one 0755.

dpkg-deb --contents "$package" | awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6); print $1, $2, $6 }' > "$work/contents"

{
    (cd "$built_bundle" && find . -type f) | sed "s|^\.|$installed_bundle|"
    printf '%s\n' /usr/bin/tolvaring-render \
                  /usr/share/man/man1/tolvaring-render.1.gz \
                  /usr/share/doc/$package_name/README.md \
                  /usr/share/doc/$package_name/changelog.gz \
                  /usr/share/doc/$package_name/copyright
} | sort > "$work/expected-files"

awk '$1 !~ /^d/ { print $3 }' "$work/contents" | sort > "$work/files"

if diff "$work/expected-files" "$work/files" > "$work/files-differ"; then
    pass "it holds exactly the bundle, the tool, its manual page and the documents"
else
    fail "its files are not the expected ones (< missing, > not expected):"
    cat "$work/files-differ"
fi

# Folders only where the files are (dpkg-deb lists the root as "").
stray_folders=$(awk '$1 ~ /^d/ && $3 != "" { print $3 }' "$work/contents" | while read -r folder; do
    grep -q "^$folder/" "$work/files" || echo "$folder"
done)
check "it has no folder without a file of its own${stray_folders:+: $stray_folders}" test -z "$stray_folders"

bad_owners=$(awk '$2 != "root/root" { print $3 " (" $2 ")" }' "$work/contents")
check "every entry is root's${bad_owners:+; not: $bad_owners}" test -z "$bad_owners"

bad_modes=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" ||
                 $1 ~ /^-/ && $1 ~ /x/ && $1 != "-rwxr-xr-x" ||
                 $1 ~ /^-/ && $1 !~ /x/ && $1 != "-rw-r--r--" ||
                 $1 !~ /^[-d]/ { print $3 " (" $1 ")" }' "$work/contents")
check "folders and executables are 0755, other files 0644${bad_modes:+; not: $bad_modes}" test -z "$bad_modes"
check "tolvaring-render is executable" grep -q '^-rwxr-xr-x root/root /usr/bin/tolvaring-render$' "$work/contents"

#===============================================================================
# The dependencies: exactly the packages of the libraries that the plug-in and
# the tool link, as this machine's dpkg knows them, and no development package.

dpkg-deb --extract "$package" "$work/root"
binaries=("$work/root/usr/bin/tolvaring-render" "$work/root$installed_bundle"/Contents/*/*.so)

library_packages=$(for binary in "${binaries[@]}"; do
    for library in $(readelf --dynamic "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        # ldd names the dynamic loader by its path alone, the others as "name => path".
        path=$(ldd "$binary" | awk -v library="$library" '$1 == library { print $3 }
                                                          $1 ~ /^\// && substr($1, length($1) - length(library)) == "/" library { print $1 }')
        dpkg-query --search "$path" 2> /dev/null || dpkg-query --search "$(realpath "$path")" 2> /dev/null \
            || echo "(no package has $library)"
    done
done | sed 's/:.*//' | sort -u)

depends=$(field Depends)
depends_packages=$(tr ',|' '\n' <<< "$depends" | sed 's/(.*)//; s/:.*//; s/ //g' | grep -v '^$' | sort -u)
pre_depends=$(field Pre-Depends)

check "it depends on exactly the packages of the linked libraries (${library_packages//$'\n'/ })" \
    test "$depends_packages" == "$library_packages"
check "it depends on no development package (Depends: $depends)" \
    test -z "$(grep -- '-dev$' <<< "$depends_packages")" -a -z "$pre_depends"

#===============================================================================
lintian --fail-on error,warning --display-info "$package" > "$work/lintian" 2>&1 && lintian_passed=true || lintian_passed=false
cat "$work/lintian"
check "lintian reports no error and no warning" "$lintian_passed"

#===============================================================================
# Installed as a user installs it

DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$package" > "$work/apt" 2>&1 \
    || { cat "$work/apt"; stop "apt-get install ./$package failed"; }
pass "apt-get installs it"

dpkg-query --listfiles "$package_name" | sort > "$work/installed"
missing_files=$(comm -23 "$work/files" "$work/installed"
                while read -r path; do if [[ ! -f $path ]]; then echo "$path"; fi; done < "$work/files")
check "every one of its files is installed, and dpkg knows it${missing_files:+; not: $missing_files}" test -z "$missing_files"
check "tolvaring-render is found on PATH at /usr/bin" test "$(command -v tolvaring-render)" == /usr/bin/tolvaring-render

reported_version=$(tolvaring-render --version 2>&1 || true)
check "tolvaring-render --version says $version (it says: $reported_version)" test "$reported_version" == "$version"

# The PNG's header has its width and height at bytes 16 to 23.
(cd "$work" && tolvaring-render --size 700x150 --output demo.png) > "$work/render" 2>&1 \
    && rendered=true || rendered=false
png_size=$(od -An -tu1 -j16 -N8 "$work/demo.png" 2>/dev/null \
           | awk '{ printf "%dx%d", (($1 * 256 + $2) * 256 + $3) * 256 + $4, (($5 * 256 + $6) * 256 + $7) * 256 + $8 }' || true)
check "tolvaring-render renders the demo to a 700x150 PNG (got ${png_size:-nothing}; it said: $(cat "$work/render"))" \
    test "$rendered" == true -a "$(head -c 8 "$work/demo.png" | od -An -tx1 | tr -d ' ')" == 89504e470d0a1a0a -a "$png_size" == 700x150

# The host tests, each in a process of its own as the suite runs them, load the
# installed bundle, and only that one: the trace of every file they open shows
# which plug-in binary was loaded.
TOLVARING_VST3_BUNDLE=$installed_bundle xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
    strace -f -qq -e trace=openat -o "$work/host-trace" \
    ctest --test-dir "$host_build" --label-regex '^host$' --output-on-failure > "$work/host" 2>&1 \
    && hosted=true || hosted=false
check "the host tests pass with the plug-in from $installed_bundle ($(grep -o '[0-9]* tests failed out of [0-9]*' "$work/host"))" "$hosted"
$hosted || tail -n 60 "$work/host"
loaded=$(grep -o 'openat([^"]*"[^"]*/Tolvaring\.so"[^=]*= [0-9][0-9]*' "$work/host-trace" | sed 's/^[^"]*"\([^"]*\)".*/\1/' | sort -u || true)
check "the test host loaded $installed_bundle and no other Tolvaring.so (loaded: ${loaded//$'\n'/ })" \
    test "$loaded" == "$(ls "$installed_bundle"/Contents/*/Tolvaring.so)"

#===============================================================================
# Removed: every file goes, with the package's own folders, and the system is
# left as it was.

dpkg --remove "$package_name" > "$work/remove" 2>&1 || { cat "$work/remove"; stop "dpkg --remove failed"; }
left=$(while read -r path; do if [[ -e $path && ! -d $path ]]; then echo "$path"; fi; done < "$work/installed")
check "dpkg --remove leaves none of its files${left:+; left: $left}" test -z "$left"

dpkg --purge "$package_name" > "$work/purge" 2>&1 || { cat "$work/purge"; stop "dpkg --purge failed"; }
check "dpkg --purge forgets it" \
    test "$(dpkg-query -W -f='${db:Status-Status}' "$package_name" 2>/dev/null || echo not-installed)" == not-installed
left=$(for path in "$installed_bundle" /usr/share/doc/$package_name; do if [[ -e $path ]]; then echo "$path"; fi; done)
check "its folders are gone${left:+; left: $left}" test -z "$left"
vst3_folder_exists=false
[[ -e /usr/lib/vst3 ]] && vst3_folder_exists=true
check "/usr/lib/vst3 is there only if it was before" test $vst3_folder_exists == $vst3_folder_existed

remove_what_was_installed
check "the installed packages are the ones there before" diff "$work/installed-before" <(installed_packages)

finish
