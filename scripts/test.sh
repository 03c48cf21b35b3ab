#!/usr/bin/env bash
# Builds Ardmark with warnings as errors and runs every test. Run scripts/bootstrap.sh first
# on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/check-format.sh

BUILD_DIR=${BUILD_DIR:-build-ci}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARDMARK_WERROR=ON \
  -DARDMARK_BUILD_TESTS=ON -DARDMARK_BUILD_BENCH=ON
cmake --build "$BUILD_DIR" -j "$(nproc)"
# clang-tidy over what the last commit changed (scripts/tidy.sh --all checks every file).
BUILD_DIR="$BUILD_DIR" bash scripts/tidy.sh
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)"
