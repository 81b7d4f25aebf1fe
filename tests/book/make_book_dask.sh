#!/usr/bin/env bash
# tools/make-book on Dask: a local cluster of two workers, and a scheduler
# with two workers started as separate processes that share the folders
# with this one, each build compared byte for byte with the single-process
# build of the same collections; the tasks' arguments and results, all
# that passes through make-book's process, stay small whatever the size of
# the games and the databases.
# Usage: make_book_dask.sh ZELMOT SCRATCH
set -u
zelmot=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
make_book=$root/tools/make-book
fixtures=$root/tests/fixtures
export PATH=$(dirname "$zelmot"):$PATH

rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1
pids=()
# Workers first; one that does not end within five seconds is killed.
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

files="white.db black.db bookwtm.zbx bookwtm.zbk bookbtm.zbx bookbtm.zbk"
same_as_single() {
  for f in $files; do cmp -s "single/$f" "$1/$f" || fail "$1/$f differs from the single-process build"; done
  [ "$(ls -A "$1" | tr '\n' ' ')" = "black.db bookbtm.zbk bookbtm.zbx bookwtm.zbk bookwtm.zbx white.db " ] ||
    fail "$1 holds other files: $(ls -A "$1")"
}

pgns=("$fixtures/book-games.pgn" "$fixtures/pgn/xboard.pgn")
mkdir single local remote dead bad
"$make_book" --min-games 1 "${pgns[@]}" single >single.log 2>&1 || fail "single-process build: $(cat single.log)"

# Shares of about 700 bytes: several per file; a share's games are those
# that start in its bytes.
"$make_book" --workers 2 --share-bytes 700 --min-games 1 "${pgns[@]}" local >local.log 2>&1 ||
  fail "local cluster build: $(cat local.log)"
grep -q "cluster of 2 workers" local.log || fail "no local cluster of 2 workers: $(cat local.log)"
grep -q "map: converted 12 games in 13 shares" local.log || fail "not 13 shares: $(cat local.log)"
grep -q "reduce: 16 partitions merged at their places" local.log || fail "no reduce: $(cat local.log)"
same_as_single local

# A compressed collection is one share, whatever its format (zelmot says
# which files are compressed): lzma too.
mkdir lzma
xz --format=lzma -c "${pgns[0]}" >games.pgn.lzma && xz --format=lzma -c "${pgns[1]}" >more.pgn.lzma
"$make_book" --workers 2 --share-bytes 700 --min-games 1 games.pgn.lzma more.pgn.lzma lzma >lzma.log 2>&1 ||
  fail "lzma on the cluster: $(cat lzma.log)"
same_as_single lzma

# --add on the cluster: each partition task merges its part of the older
# databases too.
mkdir added
"$make_book" --min-games 1 "${pgns[0]}" added >added.log 2>&1 || fail "first half: $(cat added.log)"
"$make_book" --workers 2 --min-games 1 --add added "${pgns[1]}" >>added.log 2>&1 || fail "--add: $(cat added.log)"
same_as_single added

# A scheduler and two workers as separate processes, as on several machines.
dask-scheduler --host 127.0.0.1 --port 0 --no-dashboard --scheduler-file sched.json >sched.log 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s sched.json ] && break; sleep 0.2; done
address=$(/usr/bin/python3 -c 'import json; print(json.load(open("sched.json"))["address"])') ||
  { fail "no scheduler: $(cat sched.log)"; exit 1; }
for w in 1 2; do
  dask-worker "$address" --nworkers 1 --nthreads 1 --no-nanny --no-dashboard >worker$w.log 2>&1 &
  pids+=($!)
done
"$make_book" --scheduler "$address" --share-bytes 700 --min-games 1 "${pgns[@]}" remote >remote.log 2>&1 ||
  fail "scheduler build: $(cat remote.log)"
same_as_single remote

# No funnel: 3000 games (about 2 MB) in a folder the workers share, runs
# spilled within a budget of 1 MB per task; every task's arguments and
# result as pickled for the cluster (MAKE_BOOK_TRACE) stay under 2 KB.
mkdir -p shared/big shared/big-single
"$(dirname "$zelmot")/convert_bench" --generate 3000 shared/games.pgn >/dev/null 2>&1 ||
  fail "no collection generated"
"$make_book" --min-games 1 shared/games.pgn shared/big-single >big-single.log 2>&1 ||
  fail "single build of the big collection: $(cat big-single.log)"
MAKE_BOOK_TRACE=$PWD/trace.txt "$make_book" --scheduler "$address" --memory 1M --jobs 1 --min-games 1 \
  --share-bytes 300000 "$PWD/shared/games.pgn" "$PWD/shared/big" >big.log 2>&1 || fail "big build: $(cat big.log)"
for f in $files; do cmp -s "shared/big-single/$f" "shared/big/$f" || fail "shared/big/$f differs"; done
[ "$(stat -c %s shared/games.pgn)" -gt 1000000 ] && [ "$(stat -c %s shared/big/white.db)" -gt 1000000 ] ||
  fail "the collection or its databases are too small to show a funnel"
grep -q "^arguments c0-6 " trace.txt && grep -q "^result partition " trace.txt ||
  fail "no trace of the tasks: $(cat trace.txt)"
largest=$(sort -k3 -n trace.txt | tail -1)
[ "${largest##* }" -lt 2048 ] || fail "a task's arguments or result of ${largest##* } bytes: $largest"

# Failures leave the output folder as it was.
"$make_book" --scheduler tcp://127.0.0.1:1 "${pgns[@]}" dead >dead.log 2>&1 && fail "a dead scheduler succeeded"
grep -q "make-book: cannot connect" dead.log || fail "dead scheduler message: $(cat dead.log)"
printf '[Event "x"]\n[Result "1-0"]\n\n1. e4 e5 2. Ke3 Nc6 1-0\n' >bad.pgn
"$make_book" --strict --scheduler "$address" bad.pgn bad >bad.log 2>&1 && fail "a bad PGN succeeded"
grep -q "pgn2runs failed on bad.pgn (c0-0); zelmot said:" bad.log || fail "bad PGN message: $(cat bad.log)"
grep -q "ERROR: MOVE NOT LEGAL" bad.log || fail "bad PGN: the engine's message: $(cat bad.log)"
cat bad.pgn | "$make_book" --workers 2 - dead >pipe.log 2>&1 && fail "a pipe went to the workers"
grep -q "standard input and pipes cannot be shared" pipe.log || fail "pipe message: $(cat pipe.log)"
"$make_book" --workers 0 "${pgns[@]}" dead >zero.log 2>&1 && fail "--workers 0 succeeded"
grep -q "needs a number from 1 to 999" zero.log || fail "--workers 0 message: $(cat zero.log)"
[ -z "$(find dead bad -mindepth 1)" ] || fail "failed builds left files: $(find dead bad -mindepth 1)"

[ $failures -eq 0 ] && echo "make-book on Dask: all checks passed"
[ $failures -eq 0 ]
