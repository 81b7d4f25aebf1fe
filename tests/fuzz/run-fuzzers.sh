#!/bin/sh
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each for SECONDS (default 30) on its
# committed seed corpus, one target at a time. Exits non-zero when any target
# finds a crash, a failed check, a leak or a hang.
# Usage: tests/fuzz/run-fuzzers.sh [SECONDS]
# Environment: ZELMOT_FUZZ_BUILD (build folder, default build-fuzz),
# ZELMOT_FUZZ_TARGETS (a subset, blank-separated).
set -e
cd "$(dirname "$0")/../.."
root=$(pwd)
seconds=${1:-30}
build=${ZELMOT_FUZZ_BUILD:-$root/build-fuzz}
targets=${ZELMOT_FUZZ_TARGETS:-"fuzz_commands fuzz_fen_perft fuzz_san fuzz_pgn fuzz_gamereader fuzz_files fuzz_explore fuzz_build"}

packages="cmake make clang libclang-rt-dev pkg-config libmicrohttpd-dev libarchive-dev nlohmann-json3-dev"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "installing:$missing"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DZELMOT_FUZZ=ON -DZELMOT_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j2 --target $targets

# Longest input each target takes (what its harness accepts).
max_len() {
  case $1 in
    fuzz_commands) echo 4096 ;;
    fuzz_fen_perft) echo 400 ;;
    fuzz_san) echo 40 ;;
    fuzz_pgn) echo 8192 ;;
    fuzz_gamereader) echo 8192 ;;
    fuzz_files) echo 16384 ;;
    fuzz_explore) echo 3000 ;;
    fuzz_build) echo 8192 ;;
  esac
}

passed=0
failed=0
skipped=0
for t in $targets; do
  run="$build/fuzz-run/$t"
  mkdir -p "$run/corpus" "$run/artifacts"
  log="$run/fuzz.log"
  status=0
  # Findings exit with 1 (libFuzzer's own default, 77, is the target's
  # "skipped" code). New inputs go to the work corpus in the build folder, never to the seeds.
  (cd "$run" && "$build/$t" -max_total_time="$seconds" -max_len="$(max_len "$t")" \
      -len_control=20 -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -error_exitcode=1 -timeout_exitcode=1 \
      -artifact_prefix="$run/artifacts/" \
      "$run/corpus" "$root/tests/fuzz/corpus/$t") >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    echo "$t: ok, ${runs:-?} runs in ${seconds}s"
    passed=$((passed + 1))
  elif [ "$status" -eq 77 ] && grep -q "offers no Landlock" "$log"; then
    echo "$t: skipped"
    grep -v '^INFO' "$log" | tail -n 5
    skipped=$((skipped + 1))
  else
    echo "$t: FINDING (exit $status), input saved in $run/artifacts/"
    tail -n 60 "$log"
    failed=$((failed + 1))
  fi
done

echo "fuzz: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ]
