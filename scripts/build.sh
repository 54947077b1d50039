#!/usr/bin/env bash
# Configures and builds into build/ (extra arguments go to cmake's configure step). Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
cmake -S . -B build -G Ninja "$@" >build/configure.log 2>&1 || { cat build/configure.log; exit 1; }
grep -E "VELLORA_" build/configure.log || true
cmake --build build --parallel "$(nproc)"
