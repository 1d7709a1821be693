#!/usr/bin/env bash
# Installs what Tolvaring needs from Debian 12's own packages, and only what is
# missing. With --package it also installs what making the Debian package
# takes, with --package-check what checking it takes, with --tests what the
# test suite, the benchmarks and the installed package's test use, with
# --fresh-debian what scripts/test-fresh-debian.sh uses.
#
# Every program a script runs is in one of these lists, or comes with every
# Debian system, even debootstrap's minbase: the Essential and required
# packages (bash, coreutils, dpkg, apt, grep, sed, mawk, findutils, diffutils,
# gzip, tar, util-linux, mount, libc-bin's ldd). sudo is the one thing the
# README asks a user to have, and is needed only when not root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    juce-modules-source libflac-dev libogg-dev libvorbis-dev
    libavformat-dev libavcodec-dev libswresample-dev libswscale-dev libavutil-dev libcli11-dev libseccomp-dev
    libjack-jackd2-dev libpipewire-0.3-dev
    libasound2-dev libfreetype-dev libfontconfig1-dev libgl-dev
    libx11-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev
    fonts-dejavu-core
)

# CPack's DEB generator runs file to find the binaries it hands to
# dpkg-shlibdeps.
if [[ " $* " == *" --package "* ]]; then
    packages+=(dpkg-dev file)
fi

if [[ " $* " == *" --tests "* ]]; then
    packages+=(
        libgtest-dev libgmock-dev libbenchmark-dev
        xvfb xauth x11-apps x11-utils
        ffmpeg strace time dconf-cli libglib2.0-bin
        jackd2 x42-plugins fb-music-high twm
        pipewire wireplumber pipewire-pulse pipewire-jack dbus
        ardour
        lv2-dev sordi lilv-utils jalv qtractor python3 libxtst6
        clang-14 libclang-rt-14-dev llvm-14 clang-format-14
        ccache
        chromium nodejs
    )

    # Node.js from NodeSource, which some machines have instead of Debian's,
    # brings its own npm and conflicts with Debian's npm package.
    command -v npm > /dev/null || packages+=(npm)
fi

if [[ " $* " == *" --package-check "* ]]; then
    packages+=(lintian desktop-file-utils appstream)
fi

if [[ " $* " == *" --fresh-debian "* ]]; then
    packages+=(debootstrap gpgv debian-archive-keyring git ffmpeg)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ "$(id -u)" -ne 0 ]] && sudo="sudo"

echo "Installing from Debian: ${missing[*]}"
$sudo apt-get update -q
# Through env, since sudo keeps the caller's environment out.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
