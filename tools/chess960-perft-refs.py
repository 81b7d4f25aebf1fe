#!/usr/bin/python3
"""Chess960 perft references for tests/fixtures/chess960-perft.tsv.

Counts come from python-chess (chess.Board(fen, chess960=True)), an
implementation independent of the engine: seeded random Chess960 starts
played a few random moves on, and the castling edge cases (a king that does
not move, king and rook swapping, an inner castling rook, a rook that only
shields the king's destination, rights lost to rook captures). FENs are
written alternately as X-FEN and Shredder-FEN, so both readers are covered.

  PYTHONPATH=/work/shared/clients/python-chess /usr/bin/python3 \
      tools/chess960-perft-refs.py > tests/fixtures/chess960-perft.tsv
"""
import random
import sys

import chess

EDGE_CASES = [
    ("king-stays-short", "4k3/8/8/8/8/8/8/6KR w H - 0 1", 4),
    ("king-stays-long", "4k3/8/8/8/8/8/8/RRK5 w B - 0 1", 4),
    ("lifted-rook", "4k3/8/8/8/8/8/8/qRK5 w B - 0 1", 4),
    ("king-rook-swap", "4k3/8/8/8/8/8/8/5KR1 w G - 0 1", 4),
    ("king-rook-swap-long", "2rk4/8/8/8/8/8/8/2RK4 w Cc - 0 1", 4),
    ("inner-rook", "r2k2rr/8/8/8/8/8/8/R2K2RR w GAga - 0 1", 3),
    ("rook-captures", "1r2k1r1/8/8/8/8/8/8/1R2K1R1 w GBgb - 0 1", 4),
    ("rook-capture-promotion", "1r2k1r1/P6P/8/8/8/8/p6p/1R2K1R1 w GBgb - 0 1", 3),
    ("queen-on-rook-destination", "r2qkr2/8/8/8/8/8/8/R2QKR2 b FAfa - 0 1", 3),
]


def perft(board, depth):
    if depth == 0:
        return 1
    if depth == 1:
        return board.legal_moves.count()
    total = 0
    for move in list(board.legal_moves):
        board.push(move)
        total += perft(board, depth - 1)
        board.pop()
    return total


def leaves(fen, depth):
    board = chess.Board(fen, chess960=True)
    return [perft(board, d) for d in range(1, depth + 1)]


def random_positions(rng, count):
    for n in range(count):
        board = chess.Board.from_chess960_pos(rng.randrange(960))
        for _ in range(rng.randrange(0, 9)):
            moves = list(board.legal_moves)
            if not moves:
                break
            # Castling whenever it is there: the rights and rook files matter.
            castles = [m for m in moves if board.is_castling(m)]
            board.push(rng.choice(castles or moves))
        if board.is_game_over():
            continue
        fen = board.shredder_fen() if n % 2 else board.fen()
        yield "random-%d" % n, fen, 3


def main():
    rng = random.Random(960)
    out = sys.stdout
    for name, fen, depth in EDGE_CASES + list(random_positions(rng, 60)):
        counts = leaves(fen, depth)
        out.write("%s\t%s\t%d\t%s\n" % (name, fen, depth, ",".join(map(str, counts))))


if __name__ == "__main__":
    main()
