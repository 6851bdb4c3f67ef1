#!/usr/bin/env bash
# Installs the Debian packages that are missing for the given purpose: "run" (build and start the
# program) or "test" (also the test suite's servers, clients, fuzzing and benchmark tools).
set -euo pipefail

purpose=${1:-run}
# OpenSSL makes the local certificate authority and its leaves; certutil (libnss3-tools) is run by
# --trust-ca and --untrust-ca to put that authority into the browsers' NSS databases and take it out.
# zlib, brotli and zstd decode the gzip/deflate, br and zstd pages that are filtered (the tests use their
# encoders, which the same -dev packages carry).
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins libgl-dev zlib1g-dev libbrotli-dev libzstd-dev
          libssl-dev libnss3-tools fonts-dejavu-core
          # The filter lists: RE2 runs their regexes, libpsl and the system's public suffix list tell a
          # request's party.
          libre2-dev libpsl-dev publicsuffix)
if [ "$purpose" = test ]; then
    # libcurl is the reference the URL splitter is compared with, in the tests and the fuzzer only.
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev clang-14 libclang-rt-14-dev
               clang-format nginx-light tinyproxy privoxy lynx apache2-utils curl wget python3 openssl
               chromium firefox-esr
               # The https tables of bench/proxy/run_compare.sh: mitmdump is compared with, ip brings up the
               # loopback of the network namespace they run in.
               mitmproxy iproute2
               # The package test packs the program: dpkg-shlibdeps reads its dependencies, file finds the
               # binaries for it; desktop-file-validate checks its menu entry as desktops read it.
               dpkg-dev file desktop-file-utils
               # The desktop's proxy settings: gsettings and GNOME's proxy schema on the keyfile backend; the
               # program itself under Xvfb, its start dialog answered by xdotool, for --system-proxy end to end
               # and the window menu's screenshot.
               libglib2.0-bin gsettings-desktop-schemas xvfb xauth xdotool)
fi

# The filter lists' tests and benchmark read EasyList, EasyPrivacy and URLhaus as Debian ships them, inside
# webext-ublock-origin-firefox. The package is only downloaded, never installed (installed, it would load
# a blocker into every Firefox profile); CMake takes the three list files out of it into the build tree.
if [ "$purpose" = test ]; then
    data="$(cd "$(dirname "$0")/.." && pwd)/.cache/test-data"
    if ! compgen -G "$data/webext-ublock-origin-firefox_*_all.deb" >/dev/null; then
        mkdir -p "$data"
        (cd "$data" && apt-get download -qq webext-ublock-origin-firefox 2>/dev/null) ||
            { apt-get update -qq 2>/dev/null || true; (cd "$data" && apt-get download -qq webext-ublock-origin-firefox 2>/dev/null); } ||
            echo "scripts/deps.sh: webext-ublock-origin-firefox could not be downloaded; the lists' tests will skip" >&2
    fi
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# The servers among the packages are for the tests, which start their own instances on loopback;
# the system services that their packages start are left alone.
$sudo apt-get install -y -qq "${missing[@]}"
