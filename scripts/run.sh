#!/usr/bin/env bash
# Installs what is missing, builds the program into build/ and starts it on its
# default map (data/game.map beside the program). Arguments go to the program,
# for example: scripts/run.sh --window
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -G Ninja
cmake --build build --target fennrow runtime_data -j "$(nproc)"
exec build/fennrow "$@"
