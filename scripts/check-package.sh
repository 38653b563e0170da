#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks it: name, declared dependencies, and that
# it installs the standalone on the PATH, both plug-in bundles in the system plug-in folders, the desktop
# entry and the icon, and nothing outside /usr and /opt. Leaves the package in <build>/package-check/.
set -u
build="$(cd "$1" && pwd)"
out="$build/package-check"
rm -rf "$out"
(cd "$build" && cpack --config CPackConfig.cmake -B "$out") >"$build/package-check.log" 2>&1 ||
    { echo "cpack failed:"; tail -30 "$build/package-check.log"; exit 1; }
deb=$(ls "$out"/sondrel_*.deb 2>/dev/null | head -1)
[[ -n "$deb" ]] || { echo "no sondrel_*.deb in $out:"; ls "$out"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

[[ $(dpkg-deb -f "$deb" Package) == sondrel ]] || fail "package name is $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libasound2 libfreetype6 libcurl libx11-6 libxrandr2 fontconfig-config; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

listing=$(dpkg-deb -c "$deb")
files=$(echo "$listing" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }')
arch_dir="$(uname -m)-linux"
required=(
    ./usr/bin/sondrel
    "./usr/lib/vst3/Sondrel.vst3/Contents/$arch_dir/Sondrel.so"
    ./usr/lib/lv2/Sondrel.lv2/manifest.ttl
    ./usr/lib/lv2/Sondrel.lv2/dsp.ttl
    ./usr/lib/lv2/Sondrel.lv2/libSondrel.so
    ./usr/share/applications/sondrel.desktop
    ./usr/share/icons/hicolor/scalable/apps/sondrel.svg
)
# The starter bank is in the package whenever the build made one.
if [[ -n "$(find "$build" -path "$out" -prune -o -name 'Starter Sounds.sf2' -print -quit)" ]]; then
    required+=("./opt/Tallowmere/IncludedSoundFonts/Starter Sounds.sf2")
fi
for f in "${required[@]}"; do
    echo "$files" | grep -qxF "$f" || fail "the package lacks $f"
done
echo "$listing" | grep -E ' \./usr/bin/sondrel$' | grep -q '^-rwxr-xr-x' || fail "usr/bin/sondrel is not executable"
stray=$(echo "$files" | grep -vE '^\./(usr|opt)(/|$)|^\./$')
[[ -z "$stray" ]] || fail "files outside /usr and /opt: $stray"

if command -v desktop-file-validate >/dev/null; then
    root=$(mktemp -d)
    dpkg-deb -x "$deb" "$root"
    report=$(desktop-file-validate "$root/usr/share/applications/sondrel.desktop" 2>&1) ||
        fail "the desktop entry is not valid: $report"
    rm -rf "$root"
fi

# Every declared dependency must be a package the system's package manager can provide.
resolve=$(apt-get install -s --no-install-recommends "$deb" 2>&1) ||
    fail "apt cannot install the package's dependencies: $(echo "$resolve" | tail -5)"

if ((failures)); then
    echo "package contents:"; echo "$files"; exit 1
fi
echo "$(basename "$deb"): $(echo "$files" | grep -vc '/$') files in /usr and /opt; Depends: $depends"
