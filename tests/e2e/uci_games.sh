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

"$XVFB" -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -dc 0-9 <"$WORK/display")"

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
  timeout 600 "$XBOARD" -noGUI -mg 1 -xexit -matchPause 500 \
    -fcp "${w[0]}" -fd "${w[1]}" -fn "${w[2]}" -firstProtocolVersion 2 \
    -scp "${b[0]}" -sd "${b[1]}" -sn "${b[2]}" -secondProtocolVersion 2 \
    "$@" -ponder -xreuse -xreuse2 -autoflag -testLegality true -testClaims true \
    -sgf "$dir/game.pgn" -debug -nameOfDebugFile "$dir/xboard.debug" \
    -saveSettingsOnExit false -xpopup -xbell >"$dir/xboard.out" 2>&1
  local rc=$?
  local result
  result=$(grep -m1 '^\[Result ' "$dir/game.pgn" 2>/dev/null)
  local ending
  ending=$(grep -o '{[^}]*} *\(1-0\|0-1\|1/2-1/2\|\*\)' "$dir/game.pgn" 2>/dev/null | tail -1)
  echo "$name (zelmot $colour): $result $ending (xboard exit $rc)"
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
