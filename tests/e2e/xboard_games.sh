#!/bin/bash
# Plays short games of zelmot against fairymax under the real xboard GUI,
# headless, and fails on any illegal move, time forfeit, crash, hang or
# refused result claim.
# Usage: xboard_games.sh ZELMOT [WORKDIR]
set -u
ZELMOT=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
WORK=${2:-$(mktemp -d)}
XBOARD=$(command -v xboard || echo /usr/games/xboard)
FAIRYMAX=$(command -v fairymax || echo /usr/games/fairymax)
XVFB=$(command -v Xvfb || echo /usr/bin/Xvfb)
for p in "$XBOARD" "$FAIRYMAX" "$XVFB"; do
  [ -x "$p" ] || { echo "skipped: $p not installed"; exit 77; }
done
mkdir -p "$WORK"

. "$(dirname "$0")/xboard_lib.sh"
start_display "$WORK"

# play NAME PONDER TIME-ARGS...: one game, zelmot white.
play() {
  local name=$1 ponder=$2
  shift 2
  local dir="$WORK/$name"
  mkdir -p "$dir/z" "$dir/f"
  play_game "$dir" "$name" "$ZELMOT" "$dir/z" zelmot "$FAIRYMAX" "$dir/f" fairymax "$@" "$ponder"
}

status=0
play ponder -ponder -tc 0:20 -mps 40 || status=1
play increment -xponder -tc 0:10 -inc 0.2 || status=1
exit $status
