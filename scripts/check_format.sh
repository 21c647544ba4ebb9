#!/usr/bin/env bash
# Fails when a C or C++ source of the project is not laid out as .clang-format
# says. Run from anywhere; checks the tree this script belongs to.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format not found (scripts/install_deps.sh installs it): layout not checked"
  exit 1
fi
mapfile -t files < <(git ls-files -co --exclude-standard -- \
  'src/*.cpp' 'src/*.h' 'include/*.h' 'tools/*.cpp' 'tools/*.h' 'demo/*.cpp' 'demo/*.h' \
  'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'examples/*.c' 'examples/*.cpp' \
  2>/dev/null || true)
[ ${#files[@]} -gt 0 ] || exit 0
clang-format --dry-run --Werror "${files[@]}"
echo "layout of ${#files[@]} files matches .clang-format"
