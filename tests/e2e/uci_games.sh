#!/bin/bash
# Plays short games of zelmot in UCI mode against fairymax under the real
# xboard GUI, headless, with Debian's polyglot adapter between xboard and
# zelmot, both sides pondering. Fails on any illegal move, time forfeit,
# crash, hang or refused result claim, and when zelmot was never asked to
# ponder or never got a ponder hit.
# Usage: uci_games.sh ZELMOT [WORKDIR]
set -u
ZELMOT=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=${2:-$(mktemp -d)}
XBOARD=$(command -v xboard || echo /usr/games/xboard)
FAIRYMAX=$(command -v fairymax || echo /usr/games/fairymax)
POLYGLOT=$(command -v polyglot || echo /usr/games/polyglot)
XVFB=$(command -v Xvfb || echo /usr/bin/Xvfb)
for p in "$XBOARD" "$FAIRYMAX" "$POLYGLOT" "$XVFB"; do
  [ -x "$p" ] || { echo "skipped: $p not installed"; exit 77; }
done
mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

. "$(dirname "$0")/xboard_lib.sh"
start_display "$WORK"

# play NAME ZELMOT-COLOUR TIME-ARGS...: one game with pondering on.
play() {
  local name=$1 colour=$2
  shift 2
  local dir="$WORK/$name"
  rm -rf "$dir"
  mkdir -p "$dir/z" "$dir/f"
  # polyglot's own book stays off, so every move is zelmot's; zelmot's
  # working folder is empty, so it has no book either. Ponder is set by
  # polyglot from xboard's "hard".
  cat >"$dir/zelmot.ini" <<EOF
[PolyGlot]
EngineName = zelmot
EngineDir = $dir/z
EngineCommand = '$ZELMOT'
Book = false
Resign = false
Log = true
LogFile = $dir/polyglot.log
[Engine]
Hash = 16
OwnBook = false
EOF
  local z=("$POLYGLOT $dir/zelmot.ini" "$dir/z" zelmot) f=("$FAIRYMAX" "$dir/f" fairymax)
  local w=("${z[@]}") b=("${f[@]}")
  [ "$colour" = black ] && { w=("${f[@]}"); b=("${z[@]}"); }
  play_game "$dir" "$name (zelmot $colour)" "${w[@]}" "${b[@]}" "$@" -ponder || return 1
  # What polyglot sent to zelmot ("Adapter->Engine") and read from it.
  local ponders hits
  ponders=$(grep -c 'Adapter->Engine: go .*ponder$' "$dir/polyglot.log")
  hits=$(grep -c 'Adapter->Engine: ponderhit' "$dir/polyglot.log")
  echo "  zelmot pondered $ponders times, $hits ponder hits"
  if [ "$ponders" -eq 0 ] || [ "$hits" -eq 0 ]; then
    echo "FAIL: zelmot was not pondering"
    return 1
  fi
  return 0
}

status=0
play moves white -tc 0:20 -mps 40 || status=1
play increment black -tc 0:10 -inc 0.2 || status=1
exit $status
