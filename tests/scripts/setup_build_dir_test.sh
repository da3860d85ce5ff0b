#!/usr/bin/env bash
# scripts/setup installs the npm packages into the build folder that $BUILD_DIR names, unless its
# first argument names another.
# Usage: setup_build_dir_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# An npm that only notes where it was told to install.
mkdir "$work/bin"
cat > "$work/bin/npm" <<NPM
#!/bin/sh
echo "\$*" >> "$work/npm-calls"
NPM
chmod +x "$work/bin/npm"

expect_prefix() {
  local folder="$1"
  for package in grammar mcp-sdk; do
    if ! grep -q -- "--prefix $folder/_deps/$package " "$work/npm-calls"; then
      echo "FAIL: $package was not installed into $folder; npm was called with:" >&2
      cat "$work/npm-calls" >&2
      exit 1
    fi
  done
  rm -f "$work/npm-calls"
}

BUILD_DIR="$work/from-variable" PATH="$work/bin:$PATH" "$source_dir/scripts/setup" >/dev/null
expect_prefix "$work/from-variable"

BUILD_DIR="$work/from-variable" PATH="$work/bin:$PATH" "$source_dir/scripts/setup" \
  "$work/from-argument" >/dev/null
expect_prefix "$work/from-argument"
echo "setup installed into the folder it was given"
