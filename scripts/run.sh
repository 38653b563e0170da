#!/usr/bin/env bash
# Builds Sondrel (Release), gives a new user the starter sounds, and starts the standalone instrument.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target Sondrel_Standalone sondrel_starter_sounds

# The per-user data folder, found as the program finds it on Linux: the XDG_CONFIG_HOME line of
# ~/.config/user-dirs.dirs when it names an existing folder, otherwise ~/.config; then the maker's folder.
user_data_folder() {
    local config="$HOME/.config" line value
    local dirs_file="$HOME/.config/user-dirs.dirs"
    if [[ -f "$dirs_file" ]]; then
        while IFS= read -r line || [[ -n "$line" ]]; do
            line="${line#"${line%%[![:space:]]*}"}"
            [[ "$line" == XDG_CONFIG_HOME* && "$line" == *=* ]] || continue
            value="${line//\$HOME/$HOME}"
            value="${value#*=}"
            value="${value#"${value%%[![:space:]]*}"}"
            value="${value%"${value##*[![:space:]]}"}"
            if [[ "$value" == [\"\']* ]]; then
                value="${value:1}"
                [[ "$value" == *[\"\'] ]] && value="${value%?}"
            fi
            if [[ -n "$value" && -d "$value" ]]; then
                config="$value"
                break
            fi
        done <"$dirs_file"
    fi
    printf '%s/Tallowmere\n' "$config"
}

# Starter sounds for a first start: copied only when absent, so a user's own copy is never replaced.
# Written under a temporary name in the same folder and renamed, so the program never sees half a file.
starter="build/IncludedSoundFonts/Starter Sounds.sf2"
included="$(user_data_folder)/IncludedSoundFonts"
if [[ -f "$starter" && ! -e "$included/Starter Sounds.sf2" ]]; then
    mkdir -p "$included"
    cp "$starter" "$included/.Starter Sounds.sf2.partial"
    mv -f "$included/.Starter Sounds.sf2.partial" "$included/Starter Sounds.sf2"
    echo "Installed the starter sounds in $included."
fi

app=build/Sondrel_artefacts/Release/Standalone/Sondrel
if [[ -z "${DISPLAY:-}" ]]; then
    echo "Sondrel needs a graphical display (DISPLAY is not set); it was built at $app." >&2
    exit 1
fi
exec "$app" "$@"
