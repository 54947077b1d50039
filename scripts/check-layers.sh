#!/usr/bin/env bash
# Checks that every #include of the program's sources points down the layers:
#
#   app/ (the window)        cli/ (the command line)
#     |         \             |
#   signin/      '---------> download/  (request, flags, view seam, engine choice)
#     |                       |-- download/azcopy/   (AzCopy as a child process)
#     |                       |-- download/builtin/  (the built-in engine)
#     |                       |-- download/folder/   (the folder download, on the built-in engine)
#     |                       '-- download/partial/  (partial files, their records and the replace)
#   storage/ (REST client)    settings/ (compiled-in settings, resource lookup)
#
# Usage: scripts/check-layers.sh [SOURCE_ROOT]. Prints every include that runs the wrong way as
# "file:line: includes X (folder may not use Y)" and exits 1 when there is one.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# The folders a folder's sources may include from, besides itself.
allowed_for() {
  case "$1" in
    settings) echo "" ;;
    storage) echo "" ;;
    download/partial) echo "settings" ;;
    download/azcopy) echo "download settings" ;;
    download/builtin) echo "download download/partial storage settings" ;;
    download/folder) echo "download download/builtin download/partial storage settings" ;;
    download) echo "download/azcopy download/builtin download/folder download/partial storage settings" ;;
    signin) echo "download storage settings" ;;
    cli) echo "download download/azcopy download/builtin download/folder download/partial storage settings" ;;
    app) echo "cli signin download download/azcopy download/builtin download/folder download/partial storage settings" ;;
    *) echo "?" ;;
  esac
}

status=0
checked=0
while IFS= read -r file; do
  from="$(dirname "$file")"
  allowed=" $from $(allowed_for "$from") "
  if [ "$allowed" = " $from ? " ]; then
    echo "$file: folder $from has no place in the layers; add it to scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  checked=$((checked + 1))
  while IFS=: read -r line included; do
    to="$(dirname "$included")"
    case "$allowed" in
      *" $to "*) ;;
      *) echo "$file:$line: includes \"$included\" ($from may not use $to)" >&2; status=1 ;;
    esac
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/[^"]*"' "$file" \
             | sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
done < <(find settings storage download signin cli app -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.in' \) 2>/dev/null | sort)

if [ "$status" -eq 0 ]; then
  echo "Layers: $checked sources, every include points down."
fi
exit "$status"
