#!/usr/bin/env bash
# Installs what is missing, builds, deploys the program's resources into run/ and starts the program
# there (it finds its resources under data/ in its working directory). Idempotent.
set -euo pipefail
cd "$(dirname "$0")"
root="$(pwd)"

scripts/deps.sh
scripts/build.sh --target vellora-downloader   # only the program; ./test.sh builds the rest

# Deploy: the images, and on Linux AzCopy as data/azcopy.
run_dir="$root/run"
mkdir -p "$run_dir/data"
cp -f data/icon.ico data/image_only.png data/VelloraFacilityLogoTransparentBackground_100.png "$run_dir/data/"
if [ "$(uname -s)" = "Linux" ]; then
  azcopy_src="tests/services/node_modules/@azure-tools/azcopy-linux/dist/bin/azcopy_linux_amd64"
  if [ -f "$azcopy_src" ]; then
    install -m 0755 "$azcopy_src" "$run_dir/data/azcopy"
  else
    echo "AzCopy was not found under tests/services/node_modules; transfers by AzCopy will fail." >&2
  fi
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display (\$DISPLAY and \$WAYLAND_DISPLAY are empty), so the window cannot be shown." >&2
  echo "Run it under a virtual display instead:  xvfb-run -s '-screen 0 1920x1080x24' ./run.sh" >&2
  exit 1
fi

cd "$run_dir"
exec "$root/build/app/vellora-downloader"
