#!/usr/bin/env bash
# Builds Sondrel (Release) and starts the standalone instrument.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target Sondrel_Standalone
app=build/Sondrel_artefacts/Release/Standalone/Sondrel
if [[ -z "${DISPLAY:-}" ]]; then
    echo "Sondrel needs a graphical display (DISPLAY is not set); it was built at $app." >&2
    exit 1
fi
exec "$app" "$@"
