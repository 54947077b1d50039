#!/usr/bin/env bash
# Builds a benchmark and the program, starts the test services (Blob emulator, the stand-ins, AzCopy),
# runs the benchmark without a display (the command line needs none) and stops the services again.
# Usage: bench/common/run.sh PATH [BUILD_DIR] [benchmark options]: PATH is the benchmark in the build
# folder, e.g. bench/download/builtin/bench_chunked (BUILD_DIR defaults to build).
set -euo pipefail
cd "$(dirname "$0")/../.."
relative="${1:?benchmark path in the build folder}"
target="$(basename "$relative")"
shift
build=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build="$1"
  shift
fi

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja ${launcher[@]+"${launcher[@]}"} >/dev/null
cmake --build "$build" --target "$target" vellora-downloader
program="$build/$relative"

state_dir="$(mktemp -d /tmp/vellora-bench-services.XXXXXX)"
cleanup() { tests/services/services.sh stop "$state_dir" || true; rm -rf "$state_dir"; }
trap cleanup EXIT
tests/services/services.sh start "$state_dir"
# shellcheck disable=SC1091
source "$state_dir/env"
env -u DISPLAY -u WAYLAND_DISPLAY "$program" "$@"
