#!/usr/bin/env bash
# Makes the Debian package: builds the program (only that), then cpack writes
# build/packages/vellora-downloader_<version>_<arch>.deb. Extra arguments go to cmake's configure step
# (e.g. -DVELLORA_TARGET_STORAGE=...). Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh --target vellora-downloader "$@"
cpack --config build/CPackConfig.cmake -G DEB -B build/packages
ls -1 build/packages/*.deb
