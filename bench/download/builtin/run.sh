#!/usr/bin/env bash
# The built-in engine against AzCopy on the link profiles, with the services it needs.
# Usage: bench/download/builtin/run.sh [BUILD_DIR] [--profile NAME] [--rounds N] [--quick] [--check-link]
#                                      [--program PATH]          (BUILD_DIR defaults to build)
exec "$(dirname "$0")/../../common/run.sh" bench/download/builtin/bench_chunked "$@"
