#!/usr/bin/env bash
# Reliability checks, after the test suite and its ASan/UBSan run:
#  - ThreadSanitizer over the concurrency test;
#  - every libFuzzer target from its corpus, one per core at a time, for
#    POLYLINEENCODER_FUZZ_SECONDS (default 60) of wall time in all: with fewer
#    cores than targets each gets its share of that time on a core of its
#    own; any finding fails;
#  - valgrind memcheck over the unit tests and the corpus replays (on every
#    path valgrind can run): no error, no leak of any kind.
# Prints the fuzzing figures and the time of each part.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS=${POLYLINEENCODER_FUZZ_SECONDS:-60}
JOBS=$(( $(nproc) < 4 ? $(nproc) : 4 )) # valgrind runs at once
begin=$(date +%s)
mark=$begin
part() { printf '\n---- %s ----\n' "$*"; }
took() {
    local now
    now=$(date +%s)
    echo "($1: $((now - mark)) s)"
    mark=$now
}

part "ThreadSanitizer: static operations and own collectors on many threads"
tsan="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPOLYLINEENCODER_BUILD_EXAMPLES=OFF -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_CXX_FLAGS="$tsan" -DCMAKE_EXE_LINKER_FLAGS="$tsan" -DCMAKE_SHARED_LINKER_FLAGS="$tsan"
cmake --build build-tsan --target polylineencoder_threads_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/polylineencoder_threads_test
took "ThreadSanitizer"

targets=(decode decode_value encode collector geojson)
at_once=$(($(nproc) < ${#targets[@]} ? $(nproc) : ${#targets[@]}))
rounds=$(((${#targets[@]} + at_once - 1) / at_once))
seconds=$((FUZZ_SECONDS / rounds > 0 ? FUZZ_SECONDS / rounds : 1))
part "libFuzzer: each target ${seconds} s from its corpus, ${at_once} at once"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPOLYLINEENCODER_BUILD_FUZZERS=ON -DPOLYLINEENCODER_BUILD_TESTS=OFF \
    -DPOLYLINEENCODER_BUILD_EXAMPLES=OFF -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON
cmake --build build-fuzz
runs=build-fuzz/runs
rm -rf "$runs"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$runs/$t/new" "$runs/$t/artifacts"
    # New inputs go to the first corpus directory, so the tree stays as it is.
    build-fuzz/fuzz/polylineencoder_fuzz_"$t" "$runs/$t/new" "fuzz/corpus/$t" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -dict=fuzz/polyline.dict -print_final_stats=1 -artifact_prefix="$runs/$t/artifacts/" \
        >"$runs/$t/log" 2>&1 &
    pids+=($!)
    while [ "$(jobs -rp | wc -l)" -ge "$at_once" ]; do sleep 0.2; done
done
fuzz_failed=0
for k in "${!targets[@]}"; do
    if ! wait "${pids[$k]}"; then
        echo "fuzz target ${targets[$k]} found a failure; its log ends:"
        tail -n 40 "$runs/${targets[$k]}/log"
        ls -l "$runs/${targets[$k]}/artifacts"
        fuzz_failed=1
    fi
done
total=0
printf '%-14s %14s %12s\n' target executions 'execs/s'
for t in "${targets[@]}"; do
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/$t/log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$runs/$t/log")
    printf '%-14s %14s %12s\n' "$t" "${execs:-?}" "${rate:-?}"
    total=$((total + ${execs:-0}))
done
printf '%-14s %14s\n' total "$total"
[ "$fuzz_failed" -eq 0 ] || exit 1
took "fuzzing"

part "valgrind memcheck: unit tests and corpus replays"
cmake -S . -B build -DPOLYLINEENCODER_WARNINGS_AS_ERRORS=ON # as .ci/run configures it
cmake --build build
# nouserintercepts: the allocation-failure test replaces operator new with its
# own (over malloc, which valgrind still tracks); valgrind must not swap it out.
vg=(valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all
    --errors-for-leak-kinds=all --soname-synonyms=somalloc=nouserintercepts)
# The paths tests without their random-bytes test, whose 15 s would take
# some 8 minutes under valgrind: the corpus replays give valgrind random bytes
# on every path it runs instead, forced one by one (valgrind runs no AVX-512
# code, which the sanitizer runs and the fuzzers cover).
checks=(
    "build/tests/polylineencoder_tests"
    "build/tests/polylineencoder_append_tests"
    "build/tests/polylineencoder_alloc_failure_test"
    "build/tests/polylineencoder_batch_tests"
    "build/tests/polylineencoder_threads_test"
    "build/tests/polylineencoder_paths_tests --gtest_filter=-*DecodesAndValidatesRandomBytes*"
    "build/fuzz/polylineencoder_replay_decode_value fuzz/corpus/decode_value"
    "build/fuzz/polylineencoder_replay_geojson fuzz/corpus/geojson"
)
for path in $(valgrind -q build/tests/polylineencoder_path_names); do
    for t in decode encode collector; do
        checks+=("POLYLINEENCODER_FORCE_PATH=$path build/fuzz/polylineencoder_replay_$t fuzz/corpus/$t")
    done
done
mkdir -p build/valgrind
pids=()
for k in "${!checks[@]}"; do
    read -r -a words <<<"${checks[$k]}"
    settings=()
    while [[ "${words[0]}" == *=* ]]; do
        settings+=("${words[0]}")
        words=("${words[@]:1}")
    done
    env "${settings[@]}" "${vg[@]}" "${words[@]}" >"build/valgrind/$k.log" 2>&1 &
    pids+=($!)
    # At most $JOBS at once.
    while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do sleep 0.2; done
done
vg_failed=0
for k in "${!checks[@]}"; do
    if ! wait "${pids[$k]}"; then
        echo "valgrind failed: ${checks[$k]}"
        tail -n 60 "build/valgrind/$k.log"
        vg_failed=1
    else
        echo "clean: ${checks[$k]}"
    fi
done
[ "$vg_failed" -eq 0 ] || exit 1
took "valgrind"

echo "reliability checks passed in $(($(date +%s) - begin)) s"
