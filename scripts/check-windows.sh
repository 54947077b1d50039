#!/usr/bin/env bash
# Compiles every source of the program (not the tests) for Windows with MinGW-w64 and -fsyntax-only,
# against Qt's own headers, so that every Q_OS_WIN branch is compiled and not just read. Nothing is
# linked; moc output is not needed for a syntax check.
# Usage: scripts/check-windows.sh QT_HEADERS_DIR BUILD_DIR
# Exits 0 when every source compiles, 1 when one does not (its errors are printed), and 77 when the
# compiler is not installed (the test then skips).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
qt="${1:?Qt headers folder}"
build="${2:?build folder}"
cxx="${VELLORA_MINGW_CXX:-x86_64-w64-mingw32-g++-posix}"
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "SKIP: $cxx is not installed (Debian package g++-mingw-w64-x86-64-posix; scripts/deps.sh installs it)"
  exit 77
fi

cd "$root"
sources=()
while IFS= read -r f; do sources+=("$f"); done < <(
  find settings storage download signin cli app -type f -name '*.cpp' | sort)
sources+=("$build/generated/buildsettings.cpp")

flags=(-std=c++17 -fsyntax-only -Wall -Wextra -I"$root" -I"$qt")
for m in QtCore QtGui QtWidgets QtNetwork QtNetworkAuth; do flags+=(-I"$qt/$m"); done
flags+=(-DQT_CORE_LIB -DQT_GUI_LIB -DQT_WIDGETS_LIB -DQT_NETWORK_LIB -DQT_NETWORKAUTH_LIB
        -DUNICODE -D_UNICODE -DWIN32 -DWIN64 -D_WIN64 -DNDEBUG)

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
export cxx log
printf '%s\0' "${sources[@]}" | xargs -0 -P "$(nproc)" -I{} sh -c '
  if ! out="$("$cxx" "$@" "{}" 2>&1)"; then printf "FAILED %s\n%s\n" "{}" "$out" >>"$log"; fi' sh "${flags[@]}"
if [ -s "$log" ]; then
  cat "$log"
  echo "Windows: $(grep -c '^FAILED ' "$log") of ${#sources[@]} sources do not compile"
  exit 1
fi
echo "Windows: all ${#sources[@]} sources of the program compile with $cxx"
