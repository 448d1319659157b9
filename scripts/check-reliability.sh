#!/usr/bin/env bash
# Reliability stages of the test command, each in its own build folder:
#   asan  - address + undefined-behaviour sanitizer build of the JUCE-free libraries, all their tests
#   fuzz  - libFuzzer targets (clang), each run for FUZZ_SECONDS (default 60; the ONNX fuzzer three times
#           that) from the seed corpora
#   tsan  - thread sanitizer build of the concurrency tests: the engine's, and the processor's (parameters and
#           settings written, audio processed, meters and history read on three threads; TSAN_PLUGIN=OFF
#           leaves that one and its JUCE build out)
# Usage: scripts/check-reliability.sh [stage...]   (default: all three)
# Environment: FUZZ_SECONDS, FUZZ_SEED (default 1; 0 picks one at random), FUZZ_PLUGIN=OFF (leave out the plug-in state fuzzer and its clang build of JUCE),
#              JOBS (default nproc), BUILD_PREFIX (default "build-").
set -euo pipefail
cd "$(dirname "$0")/.."

JOBS=${JOBS:-$(nproc)}
PREFIX=${BUILD_PREFIX:-build-}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
# A fixed seed makes the short run in the test command repeatable; release runs pass FUZZ_SEED=0 (random).
FUZZ_SEED=${FUZZ_SEED:-1}
stages=("$@")
((${#stages[@]})) || stages=(asan fuzz tsan)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure() {  # folder, extra cmake arguments...
  local dir=$1
  shift
  # -O1 -g1: sanitizer builds compile faster and still report file and line.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DNIMBUS_ASSERTIONS=ON "${launcher[@]}" "$@" >/dev/null
}

stage_asan() {
  local dir=${PREFIX}asan
  configure "$dir" -DNIMBUS_SANITIZE=ON -DNIMBUS_BUILD_PLUGIN=OFF -DNIMBUS_BUILD_BENCH=OFF
  cmake --build "$dir" -j"$JOBS"
  ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" -E '^training_python_tests$'
}

# Every fuzzer with how many times FUZZ_SECONDS it runs and its seed folders (fuzz/corpus/<name>, or
# any folder of our own files). The ONNX fuzzer runs three times as long: its structural mutation found
# integer-typed weights in 13 to 49 s (seeds 1 to 6, two busy cores), and a run must outlast that.
fuzzers=(
  "fuzz_model_archive 1 fuzz/corpus/archive"
  "fuzz_tar_archive 1 fuzz/corpus/tar"
  "fuzz_ini_document 1 fuzz/corpus/ini"
  "fuzz_onnx_network 3 runtime/tests/fixtures"
  "fuzz_plugin_state 1 fuzz/corpus/state"
  "fuzz_dfnr_create 1 fuzz/corpus/tar @BUILD@/seeds/dfnr"
)

stage_fuzz() {
  local dir=${PREFIX}fuzz
  CC=clang CXX=clang++ configure "$dir" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DNIMBUS_FUZZ=ON \
    -DNIMBUS_BUILD_PLUGIN="${FUZZ_PLUGIN:-ON}" -DNIMBUS_BUILD_TESTS=OFF -DNIMBUS_BUILD_BENCH=OFF
  # Only the fuzzers (and what they link) are built; targets this tree does not define are skipped.
  local entry name times seeds seconds work targets=()
  for entry in "${fuzzers[@]}"; do
    read -r name times seeds <<<"$entry"
    if ninja -C "$dir" -t query "$name" >/dev/null 2>&1; then targets+=("$name"); fi
  done
  cmake --build "$dir" -j"$JOBS" --target "${targets[@]}"
  # The small fixture model, unpacked: the dfnr_create fuzzer's inputs are plain tars.
  mkdir -p "$dir/seeds/dfnr"
  gzip -dc training/fixtures/pipeline/model.tar.gz >"$dir/seeds/dfnr/fixture_model.tar"
  for entry in "${fuzzers[@]}"; do
    read -r name times seeds <<<"$entry"
    seconds=$((FUZZ_SECONDS * times))
    seeds=${seeds//@BUILD@/$dir}
    # Inputs that once failed are run first, as seeds.
    [ -d "fuzz/regressions/$name" ] && seeds="$seeds fuzz/regressions/$name"
    [ -x "$dir/fuzz/$name" ] || { echo "fuzz: $name not built, skipped"; continue; }
    work="$dir/corpus/$name"
    mkdir -p "$work" "$dir/artifacts"
    rm -f "$dir/artifacts/$name-"*
    echo "fuzz: $name for ${seconds}s"
    # New inputs go to the build folder's corpus; the committed seeds are only read.
    # The whole output goes to a log beside the corpus; the summary lines are shown.
    local log="$dir/$name.log"
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ASAN_OPTIONS=detect_leaks=1 \
      "$dir/fuzz/$name" "$work" $seeds -max_total_time="$seconds" -seed="$FUZZ_SEED" -timeout=20 -rss_limit_mb=2560 \
      -artifact_prefix="$dir/artifacts/$name-" -print_final_stats=1 >"$log" 2>&1 || true
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==|SUMMARY|INFO: Seed|artifact_prefix|Test unit written|.*ERROR)' "$log" || true
    if ls "$dir/artifacts/$name-"* >/dev/null 2>&1; then
      local artifact
      artifact=$(ls "$dir/artifacts/$name-"* | head -n 1)
      # Enough to act on without the machine: the report with its stack, and the input itself.
      echo "fuzz: the end of $name's output:" >&2
      { grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED|RELOAD)' "$log" || true; } | tail -n 80 >&2
      echo "fuzz: the failing input ($(wc -c <"$artifact") bytes, first 2048 as hex):" >&2
      head -c 2048 "$artifact" | od -A d -t x1 -v >&2
      echo "fuzz: $name found a failing input: $artifact" >&2
      return 1
    fi
  done
}

stage_tsan() {
  local dir=${PREFIX}tsan
  local targets=(nimbus_concurrency_tests)
  [ "${TSAN_PLUGIN:-ON}" = ON ] && targets+=(nimbus_concurrency_plugin_tests)
  configure "$dir" -DNIMBUS_TSAN=ON -DNIMBUS_BUILD_PLUGIN="${TSAN_PLUGIN:-ON}" -DNIMBUS_BUILD_BENCH=OFF
  cmake --build "$dir" -j"$JOBS" --target "${targets[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$dir" --output-on-failure -j"$JOBS" -R '^Concurrency'
}

for s in "${stages[@]}"; do
  start=$(date +%s)
  echo "=== reliability stage: $s"
  "stage_$s"
  echo "=== reliability stage $s passed in $(($(date +%s) - start)) s"
done
