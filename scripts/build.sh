#!/usr/bin/env bash
# Configures and builds into build/. Idempotent.
#   scripts/build.sh [--target NAME]... [cmake configure arguments]
# Without --target everything is built (program, tests, benchmarks); with it only the named targets and
# what they need. Other arguments go to cmake's configure step, e.g. -DVELLORA_USE_AZCOPY=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
configure_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) [ $# -ge 2 ] || { echo "--target needs a name" >&2; exit 2; }; targets+=(--target "$2"); shift 2 ;;
    --target=*) targets+=(--target "${1#--target=}"); shift ;;
    *) configure_args+=("$1"); shift ;;
  esac
done
mkdir -p build
cmake -S . -B build -G Ninja ${configure_args[@]+"${configure_args[@]}"} >build/configure.log 2>&1 \
  || { cat build/configure.log; exit 1; }
grep -E "VELLORA_" build/configure.log || true
cmake --build build --parallel "$(nproc)" ${targets[@]+"${targets[@]}"}
