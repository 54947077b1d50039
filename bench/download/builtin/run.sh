#!/usr/bin/env bash
# Builds bench_chunked and the program, starts the test services (Blob emulator, AzCopy), runs the
# benchmark and stops the services again.
# Usage: bench/download/builtin/run.sh [BUILD_DIR] [--profile NAME] [--rounds N] [--quick] [--check-link]
#                                      [--program PATH]          (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/../../.."
build=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build="$1"
  shift
fi

[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
cmake --build "$build" --target bench_chunked vellora-downloader

state_dir="$(mktemp -d /tmp/vellora-bench-services.XXXXXX)"
cleanup() { tests/services/services.sh stop "$state_dir" || true; rm -rf "$state_dir"; }
trap cleanup EXIT
tests/services/services.sh start "$state_dir"
# shellcheck disable=SC1091
source "$state_dir/env"
# No display: the command line needs none.
env -u DISPLAY -u WAYLAND_DISPLAY "$build/bench/download/builtin/bench_chunked" "$@"
