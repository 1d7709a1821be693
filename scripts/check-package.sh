#!/usr/bin/env bash
# Checks the Debian package without installing it, so any user can run it: it
# builds the package with package.sh and looks inside: the control fields, the
# files with their owners and modes, the dependencies, and lintian's verdict.
# scripts/test-package.sh then installs it as root.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$(dirname "$0")/.."
source scripts/checks.sh

checks_name=package
package_name=tolvaring

set_up --package --package-check
scripts/package.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$release_build/CMakeCache.txt")
architecture=$(dpkg --print-architecture)
package=$package_folder/${package_name}_${version}_${architecture}.deb
installed_bundle=/usr/lib/vst3/$bundle_name
installed_lv2_bundle=/usr/lib/lv2/$lv2_bundle_name

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[[ -f $package ]] || stop_checks "package.sh wrote no $package (it wrote: $(ls "$package_folder"))"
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
# The files, as dpkg-deb lists them: exactly the plug-in's two bundles as the
# build made them, the application with its desktop files and manual page, the tool,
# its manual page and the documents, all root's, none
# writable but by root, and every executable one 0755.

dpkg-deb --contents "$package" | awk '{ sub(/^\./, "", $6); sub(/\/$/, "", $6); print $1, $2, $6 }' > "$work/contents"

{
    (cd "$release_bundle" && find . -type f) | sed "s|^\.|$installed_bundle|"
    (cd "$release_lv2_bundle" && find . -type f) | sed "s|^\.|$installed_lv2_bundle|"
    printf '%s\n' /usr/bin/tolvaring \
                  /usr/share/man/man1/tolvaring.1.gz \
                  /usr/share/applications/tolvaring.desktop \
                  /usr/share/icons/hicolor/scalable/apps/tolvaring.svg \
                  /usr/share/metainfo/example.quarnsdale.tolvaring.metainfo.xml \
                  /usr/bin/tolvaring-render \
                  /usr/share/man/man1/tolvaring-render.1.gz \
                  /usr/share/doc/$package_name/README.md \
                  /usr/share/doc/$package_name/changelog.gz \
                  /usr/share/doc/$package_name/copyright
    (cd docs && ls -- *.md) | sed "s|^|/usr/share/doc/$package_name/docs/|"
} | sort > "$work/expected-files"

awk '$1 !~ /^d/ { print $3 }' "$work/contents" | sort > "$work/files"

if diff "$work/expected-files" "$work/files" > "$work/files-differ"; then
    pass "it holds exactly the bundles, the application and its desktop files, the tool, the manual pages and the documents"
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
check "tolvaring is executable" grep -q '^-rwxr-xr-x root/root /usr/bin/tolvaring$' "$work/contents"

#===============================================================================
# The dependencies: exactly the packages of the libraries that the plug-in, the
# application and the tool link, as this machine's dpkg knows them, and no development package.

dpkg-deb --extract "$package" "$work/root"
binaries=("$work/root/usr/bin/tolvaring" "$work/root/usr/bin/tolvaring-render" "$work/root$installed_bundle"/Contents/*/*.so
          "$work/root$installed_lv2_bundle"/*.so)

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
# A choice between packages counts by its first, the one whose library was
# linked: libjack's shlibs offer "libjack-jackd2-0 | libjack-0.125".
depends_packages=$(tr ',' '\n' <<< "$depends" | sed 's/|.*//; s/(.*)//; s/:.*//; s/ //g' | grep -v '^$' | sort -u)
pre_depends=$(field Pre-Depends)

check "it depends on exactly the packages of the linked libraries (${library_packages//$'\n'/ })" \
    test "$depends_packages" == "$library_packages"
check "it depends on no development package (Depends: $depends)" \
    test -z "$(grep -- '-dev$' <<< "$depends_packages")" -a -z "$pre_depends"

#===============================================================================
# What a desktop reads of the application: its menu entry and its AppStream
# metainfo, as their own validators see them (offline: the screenshot's
# address is not fetched).

check "desktop-file-validate finds nothing to say of tolvaring.desktop" \
    test -z "$(desktop-file-validate "$work/root/usr/share/applications/tolvaring.desktop" 2>&1)"
appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/example.quarnsdale.tolvaring.metainfo.xml" > "$work/appstream" 2>&1 \
    && appstream_passed=true || appstream_passed=false
check "appstreamcli validates the metainfo ($(tail -n 1 "$work/appstream"))" "$appstream_passed"
$appstream_passed || cat "$work/appstream"

#===============================================================================
lintian --fail-on error,warning --display-info "$package" > "$work/lintian" 2>&1 && lintian_passed=true || lintian_passed=false
cat "$work/lintian"
check "lintian reports no error and no warning" "$lintian_passed"

finish_checks
