#!/usr/bin/python3
# Analysis under python-chess, the real client library: three MultiPV lines
# over UCI, analyses and moves restricted to root moves in both protocols,
# a mate limit, and xboard analyses of finished positions that end. The
# library is found through $PYTHON_CHESS or ../shared/clients/python-chess
# beside the repository; without it the test skips (exit code 77).
# Usage: python_chess_analysis_test.py ZELMOT [WORKDIR]
import signal
import sys

from python_chess_support import chess, check, failures, start


def multipv(engine):
    for fen in [chess.STARTING_FEN, "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"]:
        board = chess.Board(fen)
        lines = engine.analyse(board, chess.engine.Limit(depth=8), multipv=3)
        check(len(lines) == 3, f"three lines for {fen}: {lines}")
        firsts = [line["pv"][0] for line in lines if line.get("pv")]
        check(len(set(firsts)) == 3, f"three distinct first moves: {firsts}")
        scores = [line["score"].relative.score(mate_score=100000) for line in lines]
        check(scores == sorted(scores, reverse=True), f"lines ordered best first: {scores}")
        check([line.get("multipv") for line in lines] == [1, 2, 3], f"numbered lines: {lines}")
    # Back to one line: a plain analysis answers one dictionary.
    one = engine.analyse(chess.Board(), chess.engine.Limit(depth=5))
    check(one.get("pv") and "score" in one, f"one line after three: {one}")


def restricted(engine, protocol):
    board = chess.Board()
    allowed = [chess.Move.from_uci("a2a3"), chess.Move.from_uci("h2h3")]
    info = engine.analyse(board, chess.engine.Limit(depth=6), root_moves=allowed)
    check(info.get("pv") and info["pv"][0] in allowed, f"{protocol}: analysis kept to root moves: {info.get('pv')}")
    if protocol == "uci":
        played = engine.play(board, chess.engine.Limit(depth=5), root_moves=allowed[1:])
        check(played.move == allowed[1], f"uci: played the one root move allowed: {played.move}")
    # A new position forgets the restriction (xboard keeps it for the
    # position it was given in, as the protocol says).
    board.push_uci("e2e4")
    free = engine.analyse(board, chess.engine.Limit(depth=6))
    check(free.get("pv") and free["pv"][0] in board.legal_moves, f"{protocol}: a line after the move: {free}")
    board.pop()
    if protocol == "uci":
        free = engine.analyse(board, chess.engine.Limit(depth=6))
        check(free.get("pv") and free["pv"][0] not in allowed, f"uci: the whole root afterwards: {free.get('pv')}")


def mate(engine):
    board = chess.Board("6k1/pp4p1/2p5/2bp4/8/P5Pb/1P3rrP/2BRRN1K b - - 0 1")
    info = engine.analyse(board, chess.engine.Limit(mate=2))
    check(info["score"].relative.mate() == 2, f"mate in two found: {info.get('score')}")
    check(info["pv"][0] == chess.Move.from_uci("g2g1"), f"mate line starts g2g1: {info.get('pv')}")


def finished(engine):
    """xboard: an analysis of a position with nothing left to find still ends at the client's limit."""
    cases = [
        ("k7/8/1Q6/8/8/8/8/6K1 b - - 0 1", "stalemate", chess.engine.Cp(0)),
        ("k7/1Q6/1K6/8/8/8/8/8 b - - 0 1", "mate", chess.engine.Mate(0)),
        ("8/8/4k3/8/8/3K4/8/8 w - - 0 1", "kings alone", chess.engine.Cp(0)),
    ]
    for fen, what, score in cases:
        for limit in [chess.engine.Limit(depth=10), chess.engine.Limit(nodes=5000)]:
            signal.alarm(20)
            try:
                info = engine.analyse(chess.Board(fen), limit)
            except TimeoutError:
                check(False, f"xboard: analysis of {what} with {limit} never returned")
                return
            finally:
                signal.alarm(0)
            check(info.get("score") is not None and info["score"].relative == score, f"xboard: {what} scored {info}")
            if limit.nodes:
                check(info.get("nodes", 0) >= limit.nodes, f"xboard: {what} reached the node limit: {info}")
            else:
                check(info.get("depth", 0) >= limit.depth, f"xboard: {what} reached the depth: {info}")


def on_alarm(signum, frame):
    raise TimeoutError()


def main():
    signal.signal(signal.SIGALRM, on_alarm)
    engine = start("uci")
    try:
        check("MultiPV" in engine.options, "the MultiPV option is offered")
        multipv(engine)
        restricted(engine, "uci")
        mate(engine)
    finally:
        engine.quit()
    engine = start("xboard")
    try:
        restricted(engine, "xboard")
        finished(engine)
    finally:
        engine.quit()
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all passed")


main()
