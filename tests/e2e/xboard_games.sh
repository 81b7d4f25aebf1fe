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

"$XVFB" -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -dc 0-9 <"$WORK/display")"

# play NAME PONDER TIME-ARGS...: one game, zelmot white.
play() {
  local name=$1 ponder=$2
  shift 2
  local dir="$WORK/$name"
  mkdir -p "$dir/z" "$dir/f"
  timeout 600 "$XBOARD" -noGUI -mg 1 -xexit -matchPause 500 \
    -fcp "$ZELMOT" -fd "$dir/z" -fn zelmot -firstProtocolVersion 2 \
    -scp "$FAIRYMAX" -sd "$dir/f" -sn fairymax -secondProtocolVersion 2 \
    "$@" "$ponder" -xreuse -xreuse2 -autoflag -testLegality true -testClaims true \
    -sgf "$dir/game.pgn" -debug -nameOfDebugFile "$dir/xboard.debug" \
    -saveSettingsOnExit false -xpopup -xbell >"$dir/xboard.out" 2>&1
  local rc=$?
  local result
  result=$(grep -m1 '^\[Result ' "$dir/game.pgn" 2>/dev/null)
  local ending
  ending=$(grep -o '{[^}]*} *\(1-0\|0-1\|1/2-1/2\|\*\)' "$dir/game.pgn" 2>/dev/null | tail -1)
  echo "$name: $result $ending (xboard exit $rc)"
  [ $rc -eq 0 ] || { echo "FAIL: xboard ended with $rc"; return 1; }
  case "$result" in
    *'"1-0"'*|*'"0-1"'*|*'"1/2-1/2"'*) ;;
    *) echo "FAIL: no finished game"; return 1 ;;
  esac
  if echo "$ending" | grep -qiE 'on time|flag fell|forfeit|out of time|illegal|invalid|crash|exited unexpectedly|false|claim.*(wrong|refused)'; then
    echo "FAIL: $ending"
    return 1
  fi
  if grep -qiE 'illegal move|false (draw|win|mate)' "$dir/xboard.debug"; then
    echo "FAIL: xboard reports:"; grep -iE 'illegal move|false (draw|win|mate)' "$dir/xboard.debug" | head -5
    return 1
  fi
  return 0
}

status=0
play ponder -ponder -tc 0:20 -mps 40 || status=1
play increment -xponder -tc 0:10 -inc 0.2 || status=1
exit $status
