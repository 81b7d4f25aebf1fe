#!/usr/bin/python3
# zelmot playing Chess960 under python-chess, the real client library, in
# both protocols: whole games from several starts (the standard start among
# them) with pondering, every move checked legal by the library; analyses
# whose root moves include castling; a position where only castling mates.
# Skips with exit code 77 without the library (see python_chess_support).
# Usage: python_chess_960_test.py ZELMOT [WORKDIR]
import random

from python_chess_support import chess, check, failures, start

STARTS = [518, 0, 959, 100, 341]   # 518 is the standard start
CASTLING_MATE = "4rkr1/4p1p1/8/8/8/8/8/6KR w H - 0 1"
CASTLING_ROOT = "qbbnrnkr/pppppppp/8/8/8/8/PPPPPPPP/QBBNRNKR w HEhe - 0 1"


def whole_game(engine, protocol, number, rng):
    """A game to its end (or 160 plies): the engine against random replies that
    castle whenever they can; whether either side castled."""
    board = chess.Board.from_chess960_pos(number)
    colour = chess.WHITE if number % 2 == 0 else chess.BLACK
    castled = False
    while not board.is_game_over() and board.ply() < 160:
        if board.turn == colour:
            result = engine.play(board, chess.engine.Limit(time=0.03), ponder=True)
            if result.move not in board.legal_moves:
                check(False, f"{protocol} start {number}: illegal move {result.move} in {board.fen()}")
                return False
            castled |= board.is_castling(result.move)
            board.push(result.move)
        else:
            moves = list(board.legal_moves)
            castles = [m for m in moves if board.is_castling(m)]
            move = rng.choice(castles or moves)
            castled |= bool(castles)
            board.push(move)
    return castled


def analyses(engine, protocol):
    board = chess.Board(CASTLING_ROOT, chess960=True)
    for uci in ["g2g3", "g7g6", "f1e3", "f8e6"]:
        board.push_uci(uci)
    castle = board.parse_uci("g1h1")
    check(board.is_castling(castle), "the root castling move is castling")
    roots = [castle, board.parse_uci("c2c4")]
    info = engine.analyse(board, chess.engine.Limit(depth=4), root_moves=roots)
    pv = info.get("pv") or []
    check(pv and pv[0] in roots, f"{protocol}: analysis with root moves gave {pv}")
    for limit_move in ([castle], [roots[1]]):
        info = engine.analyse(board, chess.engine.Limit(depth=3), root_moves=limit_move)
        check(info.get("pv") and info["pv"][0] == limit_move[0], f"{protocol}: root {limit_move} gave {info.get('pv')}")
    mate = chess.Board(CASTLING_MATE, chess960=True)
    result = engine.play(mate, chess.engine.Limit(depth=3))
    check(result.move is not None and mate.is_castling(result.move), f"{protocol}: castling mate gave {result.move}")
    if result.move is not None:
        mate.push(result.move)
        check(mate.is_checkmate(), f"{protocol}: {result.move} does not mate")


def main():
    rng = random.Random(960)
    for protocol in ("uci", "xboard"):
        engine = start(protocol)
        castled = 0
        for number in STARTS:
            castled += whole_game(engine, protocol, number, rng)
        check(castled > 0, f"{protocol}: no castling in {len(STARTS)} games")
        analyses(engine, protocol)
        engine.quit()
    if failures:
        print(f"{len(failures)} failures")
        raise SystemExit(1)
    print("python-chess Chess960: all checks passed")


if __name__ == "__main__":
    main()
