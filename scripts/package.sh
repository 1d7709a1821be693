#!/usr/bin/env bash
# Builds Tolvaring in Release, as install.sh does, and makes the Debian package
# of it: build/package/tolvaring_VERSION_ARCHITECTURE.deb, the version being the
# project's and the architecture the machine's. Install it with
#   sudo apt install ./build/package/tolvaring_*.deb
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$(dirname "$0")/.."

set_up --package
source scripts/build-release.sh

# Only the package's own file is left in the folder, so that it is the one
# tolvaring_*.deb names.
rm -rf "$package_folder"
cpack --config "$release_build/CPackConfig.cmake" -B "$package_folder"
rm -rf "$package_folder/_CPack_Packages"
echo "Packaged: $(ls "$package_folder"/*.deb)"
