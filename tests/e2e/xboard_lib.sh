# Shared by the whole-game tests: a headless display, and one game under the
# real xboard GUI checked for illegal moves, time forfeits, crashes, hangs and
# refused result claims. Sourced; needs XBOARD and XVFB set.

# start_display WORK: starts Xvfb and exports DISPLAY; it stops on exit.
start_display() {
  "$XVFB" -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  XVFB_PID=$!
  trap 'kill $XVFB_PID 2>/dev/null' EXIT
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  export DISPLAY=":$(tr -dc 0-9 <"$1/display")"
}

# play_game DIR LABEL WHITE-CMD WHITE-DIR WHITE-NAME BLACK-CMD BLACK-DIR BLACK-NAME XBOARD-ARGS...:
# one game; prints its result and fails on any fault.
play_game() {
  local dir=$1 label=$2
  local w=("$3" "$4" "$5") b=("$6" "$7" "$8")
  shift 8
  timeout 600 "$XBOARD" -noGUI -mg 1 -xexit -matchPause 500 \
    -fcp "${w[0]}" -fd "${w[1]}" -fn "${w[2]}" -firstProtocolVersion 2 \
    -scp "${b[0]}" -sd "${b[1]}" -sn "${b[2]}" -secondProtocolVersion 2 \
    "$@" -xreuse -xreuse2 -autoflag -testLegality true -testClaims true \
    -sgf "$dir/game.pgn" -debug -nameOfDebugFile "$dir/xboard.debug" \
    -saveSettingsOnExit false -xpopup -xbell >"$dir/xboard.out" 2>&1
  local rc=$?
  local result ending
  result=$(grep -m1 '^\[Result ' "$dir/game.pgn" 2>/dev/null)
  ending=$(grep -o '{[^}]*} *\(1-0\|0-1\|1/2-1/2\|\*\)' "$dir/game.pgn" 2>/dev/null | tail -1)
  echo "$label: $result $ending (xboard exit $rc)"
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
