#!/usr/bin/env bash
# Folder downloads against AzCopy sync, and the folder's memory, with the services it needs.
# Usage: bench/download/folder/run.sh [BUILD_DIR] [--quick]      (BUILD_DIR defaults to build)
exec "$(dirname "$0")/../../common/run.sh" bench/download/folder/bench_folder "$@"
