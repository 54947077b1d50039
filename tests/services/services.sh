#!/usr/bin/env bash
# services.sh start|stop STATE_DIR: starts (or stops) the services the tests use and writes
# STATE_DIR/env with their addresses as exported shell variables.
#
# Every service is a file NAME.service.sh next to this script with the functions NAME_start and NAME_stop;
# they run in the order of their file names (stopped in the reverse order). A service keeps its data
# under STATE_DIR and listens on a free loopback port. When one fails to start, the ones already
# started are stopped again.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

usage() { echo "usage: $0 start|stop STATE_DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd="$1"
mkdir -p "$2"
VELLORA_SERVICES_STATE="$(cd "$2" && pwd)"
VELLORA_SERVICES_DIR="$here"
export VELLORA_SERVICES_STATE VELLORA_SERVICES_DIR

# shellcheck source=lib.sh
source "$here/lib.sh"
services=()
for f in "$here"/*.service.sh; do
  [ -e "$f" ] || continue
  # shellcheck disable=SC1090
  source "$f"
  n="$(basename "$f" .service.sh)"
  services+=("$n")
done

stop_all() {
  local i
  for ((i = ${#services[@]} - 1; i >= 0; i--)); do
    "${services[i]}_stop" || echo "stopping ${services[i]} failed" >&2
  done
}

case "$cmd" in
  start)
    stop_all   # whatever an earlier start in this folder left running
    : > "$VELLORA_SERVICES_STATE/env"
    # A signing key for the test tokens of this run, shared by the fakes that check them.
    env_export VELLORA_TEST_TOKEN_KEY "$(openssl rand -hex 32)"
    azcopy="$here/node_modules/@azure-tools/azcopy-linux/dist/bin/azcopy_linux_amd64"
    [ -x "$azcopy" ] || chmod +x "$azcopy"   # npm unpacks it without the execute bit
    env_export VELLORA_TEST_AZCOPY "$azcopy"
    # Any failing step ends the script (set -e); the trap then stops what was started.
    started=0
    trap '[ "$started" = 1 ] || { echo "services failed to start" >&2; stop_all; }' EXIT
    for n in "${services[@]}"; do
      "${n}_start"
    done
    started=1
    ;;
  stop)
    stop_all
    ;;
  *) usage ;;
esac
