#!/usr/bin/env bash
# Builds Ardmark with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
# the tests there. Any report of either sanitizer fails its test (halt_on_error), so a run
# that passes saw no use after free, overflow, leak of a test's own making or undefined
# behaviour on the paths the tests walk.
#
#   scripts/sanitize.sh                 every test
#   scripts/sanitize.sh store_tests     the tests whose names match (a ctest -R pattern)
#   SANITIZE_JOBS=4 scripts/sanitize.sh build and test with four jobs (nproc by default)
#
# Leak checking is off: Qt and fontconfig keep caches alive until exit by design, and the
# reports they make would bury a real one. The window tests run offscreen.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-asan}
JOBS=${SANITIZE_JOBS:-$(nproc)}
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DARDMARK_BUILD_TESTS=ON -DARDMARK_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_C_FLAGS="$FLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
start=$(date +%s)
cmake --build "$BUILD_DIR" -j "$JOBS"
built=$(date +%s)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:halt_on_error=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
if [ "$#" -gt 0 ]; then
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 900 -R "$1" || status=$?
else
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 900 || status=$?
fi
end=$(date +%s)
echo "sanitize: build $((built - start)) s, tests $((end - built)) s"
exit "$status"
