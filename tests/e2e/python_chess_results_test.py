#!/usr/bin/python3
# Results under python-chess, the real client library: analyses that end at
# the depth asked for (after a game's depth limit, on a mate), a game result
# in the middle of a game, the expected reply, node limits over several
# threads, a stalemate's score, mates never shorter than the shortest, and
# increments that are used. The library is found through $PYTHON_CHESS or
# ../shared/clients/python-chess beside the repository; without it the test
# skips (exit code 77).
# Usage: python_chess_results_test.py ZELMOT [WORKDIR]
import sys
import time

from python_chess_support import chess, check, failures, start

MATE_IN_TWO = "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 0 1"
# The queen mates in six at best (worked out backwards from every mate).
QUEEN_MATES_IN_SIX = "8/8/8/8/8/3k4/8/3K3Q w - - 0 1"
OPENING = "r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4"


def depth_then_analysis(engine, protocol):
    board = chess.Board(OPENING)
    played = engine.play(board, chess.engine.Limit(depth=6))
    check(played.move in board.legal_moves, f"{protocol}: depth 6 played {played.move}")
    check(played.ponder is not None, f"{protocol}: no expected reply after {played.move}")
    if played.ponder is not None:
        board.push(played.move)
        check(played.ponder in board.legal_moves, f"{protocol}: expected reply {played.ponder} is illegal")
        board.pop()
    info = engine.analyse(board, chess.engine.Limit(depth=9))
    check(info.get("depth", 0) >= 9, f"{protocol}: analysis after a depth-6 move stopped at {info.get('depth')}")


def mate_analysis(engine, protocol):
    board = chess.Board(MATE_IN_TWO)
    info = engine.analyse(board, chess.engine.Limit(depth=8))
    # An xboard analysis has no end of its own: it must reach the depth. A UCI
    # search may end after four iterations that show the mate.
    check(info.get("depth", 0) >= (8 if protocol == "xboard" else 5),
          f"{protocol}: mate analysis stopped at {info.get('depth')}")
    check(info.get("score") is not None and info["score"].white() == chess.engine.Mate(2),
          f"{protocol}: mate in two scored {info.get('score')}")
    pv = info.get("pv", [])
    check(len(pv) == 3, f"{protocol}: the mate's whole line: {pv}")


def result_mid_game(engine, protocol):
    """A game result, then the same board goes on: analysis and a move where the board is."""
    board = chess.Board()
    for move in ["e2e4", "e7e5", "g1f3"]:
        board.push_uci(move)
    played = engine.play(board, chess.engine.Limit(depth=4))
    board.push(played.move)
    engine.send_game_result(board, chess.WHITE, "adjudication")
    board.push_uci("f1c4" if board.is_legal(chess.Move.from_uci("f1c4")) else "b1c3")
    info = engine.analyse(board, chess.engine.Limit(depth=5))
    check(info.get("pv") and info["pv"][0] in board.legal_moves, f"{protocol}: analysis after the result: {info}")
    played = engine.play(board, chess.engine.Limit(depth=4))
    check(played.move in board.legal_moves, f"{protocol}: move after the result: {played.move}")


def increments(engine, protocol):
    """3 s + 1 s: a move takes a real share of the increment, and never the clock."""
    board = chess.Board(OPENING)
    limit = chess.engine.Limit(white_clock=3, black_clock=3, white_inc=1, black_inc=1)
    began = time.monotonic()
    played = engine.play(board, limit)
    took = time.monotonic() - began
    check(played.move in board.legal_moves, f"{protocol}: 3+1 played {played.move}")
    check(0.3 < took < 2.5, f"{protocol}: 3+1 move took {took:.2f} s")


def short_mate_limit(engine):
    board = chess.Board(QUEEN_MATES_IN_SIX)
    info = engine.analyse(board, chess.engine.Limit(mate=4))
    score = info.get("score")
    mate = score.white().mate() if score is not None else None
    check(mate is None or mate >= 6, f"uci: mate limit 4 claims {score}")


def stalemate(engine):
    board = chess.Board("7k/5Q2/6K1/8/8/8/8/8 b - - 0 1")
    info = engine.analyse(board, chess.engine.Limit(depth=5))
    check(info.get("score") is not None and info["score"].white() == chess.engine.Cp(0),
          f"uci: stalemate scored {info.get('score')}")


def node_limits(engine):
    board = chess.Board(OPENING)
    for threads, nodes in ((2, 300000), (4, 1000000)):
        engine.configure({"Threads": threads})
        info = engine.analyse(board, chess.engine.Limit(nodes=nodes))
        counted = info.get("nodes", 0)
        check(nodes <= counted <= nodes * 1.2, f"uci: {threads} threads counted {counted} nodes for {nodes}")
    engine.configure({"Threads": 1})


def main():
    engine = start("xboard")
    try:
        depth_then_analysis(engine, "xboard")
        mate_analysis(engine, "xboard")
        result_mid_game(engine, "xboard")
        increments(engine, "xboard")
    except Exception as error:   # a timeout or a protocol error from the library
        check(False, f"xboard: {type(error).__name__}: {error}")
    finally:
        engine.quit()
    engine = start("uci")
    try:
        depth_then_analysis(engine, "uci")
        mate_analysis(engine, "uci")
        increments(engine, "uci")
        short_mate_limit(engine)
        stalemate(engine)
        node_limits(engine)
    except Exception as error:
        check(False, f"uci: {type(error).__name__}: {error}")
    finally:
        engine.quit()
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all passed")


main()
