#!/usr/bin/env bash
# services.sh start|stop STATE_DIR: starts (or stops) the services the tests use and writes
# STATE_DIR/env with their addresses as exported shell variables.
set -euo pipefail
cmd="$1"; state="$2"
case "$cmd" in
  start) : > "$state/env" ;;
  stop) ;;
esac
