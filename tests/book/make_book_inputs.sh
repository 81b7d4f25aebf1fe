#!/usr/bin/env bash
# tools/make-book on real collections: the same games plain, compressed and
# piped give the same databases and book; bad games are named with their
# reasons and skipped; the options reach the engine and the summary;
# --dedupe, --min-games 1 and --add.
# Usage: make_book_inputs.sh ZELMOT SCRATCH
set -u
zelmot=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
scratch=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
make_book=$root/tools/make-book
fixtures=$root/tests/fixtures
export PATH=$(dirname "$zelmot"):$PATH

rm -rf "$scratch" && mkdir -p "$scratch" && cd "$scratch" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
files="white.db black.db bookwtm.zbx bookwtm.zbk bookbtm.zbx bookbtm.zbk"
same_as() {   # same_as REFERENCE FOLDER [FILES]
  for f in ${3:-$files}; do cmp -s "$1/$f" "$2/$f" || fail "$2/$f differs from $1/$f"; done
}
build() {   # build FOLDER ARGS...: make-book into a fresh FOLDER, its output in FOLDER.log
  local out=$1
  shift
  rm -rf "$out" && mkdir "$out"
  "$make_book" "$@" "$out" >"$out.log" 2>&1 || fail "make-book $* $out: $(cat "$out.log")"
}

# Games the book keeps with the default --min-games 3, and the mixed file's bad ones.
cat "$fixtures/book-games.pgn" "$fixtures/pgn/mixed.pgn" "$fixtures/pgn/random.pgn" >collection.pgn
build plain collection.pgn
grep -q "^games read: 46, converted: 37, skipped: 9, filtered out: 0$" plain.log ||
  fail "plain summary: $(cat plain.log)"
[ "$(grep -c '^Warning: game [0-9]* (skipped) file: collection.pgn, line [0-9]*' plain.log)" = 9 ] ||
  fail "not 9 skipped games named: $(cat plain.log)"
grep -q 'line 122 (White "Wrong, Way", Black "Other, One", Site "Delft"): illegal move 4. Ra3$' plain.log ||
  fail "the illegal move's place: $(cat plain.log)"
grep -q "^options: bad games skipped, --min-games 3$" plain.log || fail "options summary: $(cat plain.log)"

# Compressed, piped and substituted: the same bytes out.
gzip -kf collection.pgn && bzip2 -kf collection.pgn && xz -kf collection.pgn && zstd -qkf collection.pgn
zip -q collection.zip collection.pgn
for kind in gz bz2 xz zst; do
  build "$kind" "collection.pgn.$kind"
  same_as plain "$kind"
done
build zip collection.zip
same_as plain zip
rm -rf pipe && mkdir pipe
zstd -dc collection.pgn.zst | "$make_book" - pipe >pipe.log 2>&1 || fail "from a pipe: $(cat pipe.log)"
same_as plain pipe
grep -q "file: standard input, line 122" pipe.log || fail "a piped game's place: $(cat pipe.log)"
build subst <(xz -dc collection.pgn.xz)
same_as plain subst

# A compressed collection on a local Dask cluster: one share, read whole by
# a worker; the skipped games keep their numbers and lines.
if /usr/bin/python3 -c "import distributed" 2>/dev/null; then
  build workers --workers 2 --share-bytes 3000 collection.pgn.zst
  same_as plain workers
  grep -q "^Warning: game [0-9]* (skipped) file: collection.pgn.zst, line 122 .*illegal move 4. Ra3$" workers.log ||
    fail "a share's skipped game: $(cat workers.log)"
  grep -q "^games read: 46, converted: 37, skipped: 9" workers.log || fail "shares' summary: $(cat workers.log)"
fi

# --strict stops at the first bad game, as the prompt does, and builds nothing.
rm -rf strict && mkdir strict
"$make_book" --strict collection.pgn strict >strict.log 2>&1 && fail "--strict built past a bad game"
grep -q "pgn2db failed on collection.pgn" strict.log && grep -q "ERROR: Result Error 2" strict.log ||
  fail "--strict message: $(cat strict.log)"
[ -z "$(ls -A strict)" ] || fail "--strict left files: $(ls -A strict)"

# --min-games 1 is the book of every position: the one bookcreate builds at the prompt.
build every --min-games 1 collection.pgn
same_as plain every "white.db black.db"
mkdir seed && cp every/white.db every/black.db seed/
(cd seed && "$zelmot" bookcreate >/dev/null)
same_as every seed
[ "$(stat -c %s every/bookwtm.zbk)" -gt "$(stat -c %s plain/bookwtm.zbk)" ] || fail "--min-games 3 kept every position"

# --dedupe: the collection twice counts once.
cat collection.pgn collection.pgn >twice.pgn
build dedupe --dedupe --min-games 1 twice.pgn
same_as every dedupe
grep -q "filtered out by --dedupe: 37" dedupe.log || fail "--dedupe summary: $(cat dedupe.log)"
build twice --min-games 1 twice.pgn
cmp -s every/white.db twice/white.db && fail "the collection twice gave the databases of one copy"

# --add of two halves equals one build of the whole.
cat "$fixtures/book-games.pgn" "$fixtures/pgn/mixed.pgn" >first.pgn
build added first.pgn
"$make_book" --add added "$fixtures/pgn/random.pgn" >add.log 2>&1 || fail "--add: $(cat add.log)"
same_as plain added
grep -q -- "--add added" add.log || fail "--add summary: $(cat add.log)"

# The filters: games kept, the reason of the others, the options in the summary.
check_filter() {   # check_filter SUMMARY-PART ARGS...
  local want=$1
  shift
  build filter --min-games 1 "$@" "$fixtures/pgn/mixed.pgn"
  grep -q -- "$want" filter.log || fail "make-book $*: no '$want' in: $(cat filter.log)"
}
check_filter "converted: 2, skipped: 4, filtered out: 6" --min-elo 2000
check_filter "filtered out by --min-elo: 6" --min-elo 2000
check_filter "converted: 1, skipped: 4, filtered out: 7" --speed bullet
check_filter "options: bad games skipped, --speed blitz,rapid, --min-games 1" --speed blitz,rapid
check_filter "converted: 2, skipped: 4, filtered out: 6" --player "Vos, Anna" --color white
# Her own moves only: the start position with White to move, no position with Black to move.
(cd filter && "$zelmot" dbshow) | grep -q "w: 1, b: 0, d: 1" || fail "--player: $(cd filter && "$zelmot" dbshow)"
(cd filter && "$zelmot" dbshow --fen "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq e3") |
  grep -q "record not found" || fail "--player --color white kept a position of Black's"
build short --min-games 1 --max-ply 2 "$fixtures/pgn/mixed.pgn"
grep -q -- "--max-ply 2" short.log || fail "--max-ply summary: $(cat short.log)"
(cd short && "$zelmot" dbshow --fen "rnbqkbnr/pppp1ppp/8/4p3/4P3/8/PPPP1PPP/RNBQKBNR w KQkq e6") |
  grep -q "record not found" || fail "--max-ply 2 kept the position of ply 3"

[ $failures -eq 0 ] && echo "make-book inputs and options: all checks passed"
[ $failures -eq 0 ]
