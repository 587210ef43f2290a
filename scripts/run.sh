#!/usr/bin/env bash
# Installs what is missing, builds the program into build/ and starts it on its
# default map (data/game.map beside the program). Arguments go to the program,
# for example: scripts/run.sh --window
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake -S . -B build -G Ninja
# Everything: the program, its data and default world, the sample plug-in.
cmake --build build -j "$(nproc)"
exec build/fennrow "$@"
