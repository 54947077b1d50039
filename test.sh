#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests use, runs the tests, stops the services.
set -euo pipefail
cd "$(dirname "$0")"
root="$(pwd)"

scripts/deps.sh
scripts/build.sh

state_dir="$(mktemp -d /tmp/vellora-test-services.XXXXXX)"
cleanup() { "$root/tests/services/services.sh" stop "$state_dir" || true; rm -rf "$state_dir"; }
trap cleanup EXIT
tests/services/services.sh start "$state_dir"
# shellcheck disable=SC1091
source "$state_dir/env"

export QT_QPA_PLATFORM=offscreen
cd "$root/build"
ctest --output-on-failure --timeout 900 "$@"
