#!/usr/bin/env bash
# Whether --limit-rate holds with either engine, with the services it needs.
# Usage: bench/download/builtin/ratelimit.sh [BUILD_DIR] [--quick] [--program PATH]   (BUILD_DIR defaults to build)
exec "$(dirname "$0")/../../common/run.sh" bench/download/builtin/bench_ratelimit "$@"
