#!/usr/bin/env bash
# Fails when a C++ file of the repository does not match .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
bad=$(git ls-files '*.cpp' '*.h' | while read -r f; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"
done)
if [ -n "$bad" ]; then
  echo "not formatted with clang-format (run: clang-format -i FILE):" >&2
  echo "$bad" >&2
  exit 1
fi
