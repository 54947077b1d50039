#!/usr/bin/env bash
# The layer check fails on a tree with wrong arrows and names each offending file and line, and passes
# on the same tree without them.
set -euo pipefail
check="$1"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{settings,storage,download/azcopy,download/builtin,download/folder,download/partial,signin,cli,app}
printf '#include "storage/ok.h"\n' > "$tree/storage/ok.h"
printf '#include "storage/ok.h"\n#include "download/builtin/engine.h"\n' > "$tree/download/builtin/engine.h"
printf '#include "download/request.h"\n#include "storage/ok.h"\n' > "$tree/cli/fine.cpp"
printf '#include "download/request.h"\n' > "$tree/download/request.h"
bash "$check" "$tree"   # a clean tree passes

# Each row: file, its text, the line the check must print.
rows=(
  'storage/up.cpp|#include <QString>\n#include "download/request.h"\n|storage/up.cpp:2: includes "download/request.h"'
  'download/azcopy/x.cpp|#include "download/builtin/engine.h"\n|download/azcopy/x.cpp:1: includes "download/builtin/engine.h"'
  'download/builtin/y.cpp|\n\n  #  include "download/azcopy/runner.h"\n|download/builtin/y.cpp:3: includes "download/azcopy/runner.h"'
  'download/request.cpp|#include "signin/signin.h"\n|download/request.cpp:1: includes "signin/signin.h"'
  'cli/view.cpp|#include "app/logview.h"\n|cli/view.cpp:1: includes "app/logview.h"'
  'cli/tree.cpp|#include "signin/storagetree.h"\n|cli/tree.cpp:1: includes "signin/storagetree.h"'
  'download/partial/r.cpp|#include "download/folder/intake.h"\n|download/partial/r.cpp:1: includes "download/folder/intake.h"'
)
for row in "${rows[@]}"; do
  IFS='|' read -r file text expected <<<"$row"
  printf "$text" > "$tree/$file"
  if out="$(bash "$check" "$tree" 2>&1)"; then
    echo "FAIL: the check passed with $file"; exit 1
  fi
  grep -qF "$expected" <<<"$out" || { echo "FAIL: expected '$expected' in:"; echo "$out"; exit 1; }
  rm "$tree/$file"
done
echo "The layer check caught all ${#rows[@]} wrong arrows."
