#!/usr/bin/env bash
# Configuring a build folder that holds no grammar fails and names that folder, instead of
# borrowing the grammar of another build folder (./build) without saying so.
# Usage: grammar_folder_test.sh SOURCE_DIR CMAKE
set -euo pipefail
source_dir="$1"
cmake="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if "$cmake" -S "$source_dir" -B "$work/build" -G Ninja -DNURVEX_TESTS=OFF -DNURVEX_BENCH=OFF \
    >"$work/out" 2>&1; then
  echo "FAIL: configured without a grammar in $work/build" >&2
  exit 1
fi
# CMake wraps long messages: compare with the line breaks and indentation taken out.
if ! tr -s ' \n' '  ' <"$work/out" | grep -qF "not found at $work/build/_deps/grammar/"; then
  echo "FAIL: the message does not name the build folder's grammar; cmake wrote:" >&2
  cat "$work/out" >&2
  exit 1
fi
echo "configure asked for the build folder's own grammar"
