#!/usr/bin/env bash
# scripts/setup, when npm cannot install the grammar, fails and shows npm's own message.
# Usage: setup_npm_failure_test.sh SOURCE_DIR
set -euo pipefail
source_dir="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# An npm whose registry cannot be reached; like the real one, it says nothing when told to be
# silent.
mkdir "$work/bin"
cat > "$work/bin/npm" <<'NPM'
#!/bin/sh
case " $* " in
  *" --silent "* | *" --loglevel=silent "*) exit 1 ;;
esac
echo "npm error code ECONNREFUSED" >&2
echo "npm error request to the registry failed, reason: connect ECONNREFUSED" >&2
exit 1
NPM
chmod +x "$work/bin/npm"

if PATH="$work/bin:$PATH" "$source_dir/scripts/setup" "$work/build" >"$work/out" 2>"$work/err"; then
  echo "FAIL: setup succeeded although npm failed" >&2
  exit 1
fi
if ! grep -q "request to the registry failed, reason: connect ECONNREFUSED" "$work/err"; then
  echo "FAIL: npm's message is missing; setup wrote:" >&2
  cat "$work/out" "$work/err" >&2
  exit 1
fi
echo "setup showed npm's message"
