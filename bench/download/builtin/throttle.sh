#!/usr/bin/env bash
# The built-in engine against AzCopy while the service answers busy, with the services it needs.
# Usage: bench/download/builtin/throttle.sh [BUILD_DIR] [--only NAME-PART]   (BUILD_DIR defaults to build)
exec "$(dirname "$0")/../../common/run.sh" bench/download/builtin/bench_throttle "$@"
