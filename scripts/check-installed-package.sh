#!/usr/bin/env bash
# Unpacks the Debian package made by check-package.sh into a scratch root, as dpkg would install it, and
# checks the installed copies: the standalone starts under Xvfb, lilv reads the LV2 bundle and Ardour's
# scanner indexes the VST3 bundle.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
deb=$(ls "$1"/package-check/sondrel_*.deb 2>/dev/null | head -1)
[[ -n "$deb" ]] || { echo "no package in $1/package-check (the package check makes it)"; exit 1; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg -x "$deb" "$root" || exit 1
status=0
bash "$here/smoke-standalone.sh" "$root/usr/bin/sondrel" || status=1
bash "$here/check-lv2.sh" "$root/usr/lib/lv2/Sondrel.lv2" || status=1
bash "$here/check-vst3-ardour.sh" "$root/usr/lib/vst3/Sondrel.vst3" || status=1
exit $status
