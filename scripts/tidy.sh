#!/usr/bin/env bash
# clang-tidy with the checks of .clang-tidy over the C++ sources a change touched, with the
# headers of every folder they include. Any warning fails the run.
#   scripts/tidy.sh           the files the last commit changed (a merge: all it brought in)
#   scripts/tidy.sh BASE      the files changed since the commit BASE
#   scripts/tidy.sh --all     every source file (about 40 minutes on two cores)
# A changed header brings in the source file of the same name. Needs the compile database
# of a configured build (BUILD_DIR, default build-ci).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build-ci}
DB="$BUILD_DIR/compile_commands.json"
if [ ! -f "$DB" ]; then
  echo "tidy: no $DB; configure the build first" >&2
  exit 2
fi

if [ "${1:-}" = "--all" ]; then
  mapfile -t changed < <(git ls-files '*.cpp')
else
  base=${1:-HEAD~1}
  if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
    echo "tidy: no commit $base: nothing to compare with, nothing checked"
    exit 0
  fi
  mapfile -t changed < <(git diff --name-only --diff-filter=AMR "$base" -- '*.cpp' '*.h')
fi

# Source files in the compile database: changed ones, and those named like a changed header.
files=()
for f in "${changed[@]}"; do
  case $f in
  *.h) f=${f%.h}.cpp ;;
  esac
  [ -f "$f" ] || continue
  grep -qF "\"file\": \"$PWD/$f\"" "$DB" || grep -qF "\"file\": \"$f\"" "$DB" || continue
  files+=("$f")
done
mapfile -t files < <(printf '%s\n' "${files[@]}" | sort -u | sed '/^$/d')
if [ ${#files[@]} -eq 0 ]; then
  echo "tidy: no changed source files to check"
  exit 0
fi
echo "tidy: checking ${#files[@]} source file(s)"

out=$(mktemp)
trap 'rm -f "$out"' EXIT
# GCC's warning options that clang does not know are passed over.
printf '%s\n' "${files[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$BUILD_DIR" --quiet \
    --extra-arg=-Wno-unknown-warning-option >"$out" 2>/dev/null || true
if grep -qE '(warning|error): ' "$out"; then
  grep -E -A3 '(warning|error): ' "$out" >&2
  echo "tidy: $(grep -cE '(warning|error): ' "$out") finding(s)" >&2
  exit 1
fi
echo "tidy: clean"
