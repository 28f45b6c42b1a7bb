#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Builds into its own folder
# (build-run, optimised): scripts/test.sh keeps build and build-asan, so alternating the
# two never rebuilds everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DSORVANE_TESTS=OFF -DSORVANE_BENCH=OFF
cmake --build build-run -j2 --target sorvane sorvane-cli
exec ./build-run/programs/sorvane "$@"
