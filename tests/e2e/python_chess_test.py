#!/usr/bin/python3
# zelmot under python-chess, the real client library, in both protocols: a
# game with each colour (pondering, a take-back), analyses at a depth and
# then a smaller one, bounded limits, a mate in two and a drawn root.
# The library is found through $PYTHON_CHESS or ../shared/clients/python-chess
# beside the repository; without it the test skips (exit code 77).
# Usage: python_chess_test.py ZELMOT [WORKDIR]
import os
import time

from python_chess_support import chess, check, failures, start

MATE_IN_TWO = "r2qkb1r/pp2nppp/3p4/2pNN1B1/2BnP3/3P4/PPP2PPP/R2bK2R w KQkq - 1 1"
REPETITION = ["b1b2", "g8h8", "b2b1", "h8g8", "b1b2", "g8h8", "b2b1", "h8g8"]


def bounded(what, limit_s, call):
    began = time.monotonic()
    result = call()
    took = time.monotonic() - began
    check(took < limit_s, f"{what} took {took:.2f} s (limit {limit_s} s)")
    return result


def game(engine, protocol, colour):
    """Twenty plies with clocks and pondering; the opponent takes two plies back once."""
    board = chess.Board()
    clock = {chess.WHITE: 10.0, chess.BLACK: 10.0}
    took_back = False
    expected_reply = None
    while board.ply() < 20 and not board.is_game_over():
        if board.turn == colour:
            limit = chess.engine.Limit(white_clock=clock[chess.WHITE], black_clock=clock[chess.BLACK],
                                       white_inc=0.1, black_inc=0.1)
            began = time.monotonic()
            result = engine.play(board, limit, ponder=True, info=chess.engine.INFO_ALL)
            used = time.monotonic() - began
            check(used < clock[colour], f"{protocol} {colour}: move took {used:.2f} s with {clock[colour]:.2f} s left")
            clock[colour] = max(0.2, clock[colour] - used + 0.1)
            check(result.move in board.legal_moves, f"{protocol}: illegal move {result.move} in {board.fen()}")
            if result.move is None:
                return
            board.push(result.move)
            expected_reply = result.ponder
        elif board.ply() >= 8 and not took_back:
            took_back = True
            board.pop()
            board.pop()
        else:
            # The reply the engine expects half of the time: ponder hits and misses.
            moves = list(board.legal_moves)
            hit = expected_reply in moves and board.ply() % 4 < 2
            reply = expected_reply if hit else moves[board.ply() % len(moves)]
            board.push(reply)
    check(took_back, f"{protocol}: the take-back was never made")


def analyses(engine, protocol):
    board = chess.Board()
    board.push_uci("e2e4")
    for depth in (8, 6):
        limit = chess.engine.Limit(depth=depth)
        info = bounded(f"{protocol} analyse depth {depth}", 60, lambda: engine.analyse(board, limit))
        check("score" in info, f"{protocol}: analyse at depth {depth} gave no score: {info}")
        check(info.get("depth", 0) >= depth, f"{protocol}: analyse at depth {depth} stopped at {info.get('depth')}")


def limits(engine, protocol):
    board = chess.Board("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4")
    for limit, within in ((chess.engine.Limit(time=0.5), 2), (chess.engine.Limit(depth=6), 30),
                          (chess.engine.Limit(nodes=20000), 10)):
        result = bounded(f"{protocol} {limit}", within, lambda: engine.play(board, limit))
        check(result.move in board.legal_moves, f"{protocol} {limit}: illegal move {result.move}")


def mate_in_two(engine, protocol):
    board = chess.Board(MATE_IN_TWO)
    info = bounded(f"{protocol} mate in two", 30, lambda: engine.analyse(board, chess.engine.Limit(depth=6)))
    score = info.get("score")
    check(score is not None and score.white() == chess.engine.Mate(2), f"{protocol}: mate in two scored {score}")
    check(info.get("pv", [None])[0] == chess.Move.from_uci("d5f6"), f"{protocol}: mate in two line {info.get('pv')}")


def drawn_root(engine, protocol):
    board = chess.Board("6k1/5ppp/8/8/8/8/5PPP/1Q4K1 w - - 0 1")
    for move in REPETITION:
        board.push_uci(move)
    check(board.can_claim_threefold_repetition(), "the root is not a repetition")
    info = bounded(f"{protocol} drawn root analysis", 30, lambda: engine.analyse(board, chess.engine.Limit(depth=5)))
    check(info.get("score") is not None and info["score"].white() == chess.engine.Mate(1),
          f"{protocol}: drawn root scored {info.get('score')}")
    if protocol == "uci":
        # Under UCI the engine only moves: the best one.
        result = bounded(f"{protocol} drawn root", 5, lambda: engine.play(board, chess.engine.Limit(time=0.5)))
        check(result.move == chess.Move.from_uci("b1b8"), f"{protocol}: drawn root played {result.move}")
    else:
        # Under xboard the engine claims the draw it may claim, or moves.
        result = bounded(f"{protocol} drawn root", 5, lambda: engine.play(board, chess.engine.Limit(time=0.5)))
        check(result.move is None or result.move in board.legal_moves, f"{protocol}: drawn root gave {result}")


for protocol in ("uci", "xboard"):
    try:
        engine = start(protocol)
    except Exception as error:
        check(False, f"{protocol}: start: {type(error).__name__}: {error}")
        continue
    try:
        for step in (lambda: game(engine, protocol, chess.WHITE), lambda: game(engine, protocol, chess.BLACK),
                     lambda: analyses(engine, protocol), lambda: limits(engine, protocol),
                     lambda: mate_in_two(engine, protocol), lambda: drawn_root(engine, protocol)):
            step()
    except Exception as error:   # a timeout or a protocol error from the library
        check(False, f"{protocol}: {type(error).__name__}: {error}")
    finally:
        try:
            engine.quit()
        except Exception as error:
            check(False, f"{protocol}: quit: {type(error).__name__}: {error}")
    print(f"{protocol}: done", flush=True)

if failures:
    print(f"{len(failures)} failures")
    os._exit(1)   # an engine the library could not stop must not keep the test alive
print("all passed")
