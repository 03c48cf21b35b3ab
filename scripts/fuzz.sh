#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*Fuzz.cpp) with clang in build-fuzz/ and runs each for
# FUZZ_SECONDS seconds (60 by default) on its own copy of the seeds in fuzz/corpus/<Name>/;
# the copies in build-fuzz/corpus/ keep what they grow from one run to the next.
#
#   scripts/fuzz.sh                       all targets
#   FUZZ_SECONDS=600 scripts/fuzz.sh Expression FieldDef
#   FUZZ_JOBS=2 scripts/fuzz.sh           build with two jobs (one by default)
#
# Exits non-zero when any target finds a crash, leak, timeout or out-of-memory; the input that
# caused it is written to build-fuzz/findings/<Name>/ and the log to build-fuzz/logs/<Name>.log.
# Replay one with: build-fuzz/fuzz/<Name>Fuzz build-fuzz/findings/<Name>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=build-fuzz
SECONDS_EACH=${FUZZ_SECONDS:-60}

if [ "$#" -gt 0 ]; then
    names=("$@")
else
    names=()
    for source in fuzz/*Fuzz.cpp; do
        name=$(basename "$source" .cpp)
        names+=("${name%Fuzz}")
    done
fi

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DARDMARK_BUILD_FUZZ=ON \
    -DARDMARK_BUILD_TESTS=OFF -DARDMARK_BUILD_BENCH=OFF >/dev/null
targets=()
for name in "${names[@]}"; do
    targets+=("${name}Fuzz")
done
cmake --build "$BUILD_DIR" -j "${FUZZ_JOBS:-1}" --target "${targets[@]}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=()
for name in "${names[@]}"; do
    corpus="$BUILD_DIR/corpus/$name"
    findings="$BUILD_DIR/findings/$name"
    log="$BUILD_DIR/logs/$name.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    if [ -d "fuzz/corpus/$name" ]; then
        cp -n "fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
    fi
    echo "== ${name}Fuzz: ${SECONDS_EACH}s"
    if "$BUILD_DIR/fuzz/${name}Fuzz" -max_total_time="$SECONDS_EACH" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units|^Done ' "$log" || true
    else
        echo "!! ${name}Fuzz failed; see $log"
        grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==|Fuzz:' "$log" | head -20 || true
        failed+=("$name")
    fi
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "Findings in: ${failed[*]}"
    exit 1
fi
echo "No findings."
