#!/usr/bin/env bash
# Builds bench_folder, starts the test services (Blob emulator, the stand-in listing service, AzCopy), runs
# the benchmark and stops the services again. Usage: bench/download/folder/run.sh [BUILD_DIR [--quick]]
set -euo pipefail
cd "$(dirname "$0")/../../.."
build="${1:-build}"
shift || true

[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target bench_folder

state_dir="$(mktemp -d /tmp/vellora-bench-services.XXXXXX)"
cleanup() { tests/services/services.sh stop "$state_dir" || true; rm -rf "$state_dir"; }
trap cleanup EXIT
tests/services/services.sh start "$state_dir"
# shellcheck disable=SC1091
source "$state_dir/env"
"$build/bench/download/folder/bench_folder" "$@"
