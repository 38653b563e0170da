#!/usr/bin/env bash
# Installs what Sondrel needs to build, test and run, with apt-get. Quick when everything is present.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache clang libclang-rt-14-dev
    juce-modules-source libgtest-dev
    libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev libcurl4-openssl-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libx11-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libgtk-3-dev lv2-dev ladspa-sdk
    xvfb x11-utils lilv-utils dpkg-dev
    fonts-inter
)
if [[ "${SONDREL_WITH_TEST_MATERIAL:-0}" == 1 ]]; then
    # Real banks, samples and songs for integration tests and benchmarks; never committed.
    packages+=(timgm6mb-soundfont fluid-soundfont-gm fluidr3mono-gm-soundfont musescore-general-soundfont-small fluidsynth openttd-openmsx hydrogen-drumkits sonic-pi-samples time valgrind)
    # Real hosts and install checks: JACK with its example clients, jalv, Ardour's VST3 scanner, desktop entries.
    packages+=(jackd2 jalv ardour desktop-file-utils python3)
    # A big bank (489 MB) for the load-time and memory benchmark (bench/bench_big_bank.sh).
    packages+=(musescore-general-soundfont-lossless)
    # Screenshots of the window under Xvfb (scripts/screenshots.sh).
    packages+=(xdotool x11-apps)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; else SUDO=; fi
    $SUDO apt-get update -q
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
