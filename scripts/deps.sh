#!/usr/bin/env bash
# Installs what building, running and testing need, when it is missing. Idempotent.
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-dev: dpkg-shlibdeps, with which cpack finds the Debian package's dependencies;
# desktop-file-utils: the package test validates the menu entry; lintian: it checks the package.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-networkauth-dev dpkg-dev
          desktop-file-utils lintian
          libgl-dev fonts-crosextra-carlito fonts-liberation2 libsecret-1-0 openssl xvfb xauth qt6-qpa-plugins)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from another package source that bundles npm; only ask Debian when none is there.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}; run as root (or install them) first." >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Windows compile check (tests/layout) needs MinGW-w64; where it cannot be installed that check skips.
if ! dpkg-query -W -f='${Status}' g++-mingw-w64-x86-64-posix 2>/dev/null | grep -q "install ok installed" \
   && [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix \
    || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
           g++-mingw-w64-x86-64-posix; } \
    || echo "g++-mingw-w64-x86-64-posix could not be installed; the Windows compile check will skip." >&2
fi

# Node packages: AzCopy for Linux (deployed next to the program) and the Blob service emulator (tests).
if [ ! -d tests/services/node_modules/azurite ] || [ ! -d tests/services/node_modules/@azure-tools/azcopy-linux ] \
   || [ tests/services/package-lock.json -nt tests/services/node_modules/.package-lock.json ]; then
  (cd tests/services && npm ci --no-audit --no-fund --loglevel=error)
fi
