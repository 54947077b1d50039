#!/usr/bin/env bash
# How true the command line's time left is, with either engine, with the services it needs.
# Usage: bench/download/builtin/timeleft.sh [BUILD_DIR] [--quick] [--program PATH]   (BUILD_DIR defaults to build)
exec "$(dirname "$0")/../../common/run.sh" bench/download/builtin/bench_timeleft "$@"
