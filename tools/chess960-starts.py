#!/usr/bin/python3
"""Writes an EPD of Chess960 start positions for match runners (fastchess
-variant fischerandom, xboard -variant fischerandom), chosen by a seed.

Each start is built from its number (0..959) by the standard scheme:
bishops on opposite colours, the queen and the knights on the squares
left, then rook, king, rook. Castling is written as Shredder-FEN files.

  tools/chess960-starts.py [COUNT] [SEED] > /tmp/frc.epd
"""
import random
import sys

KNIGHTS = [(0, 1), (0, 2), (0, 3), (0, 4), (1, 2), (1, 3), (1, 4), (2, 3), (2, 4), (3, 4)]


def back_rank(number):
    rank = [None] * 8
    number, light = divmod(number, 4)
    rank[2 * light + 1] = "B"
    number, dark = divmod(number, 4)
    rank[2 * dark] = "B"
    number, queen = divmod(number, 6)
    free = [i for i in range(8) if rank[i] is None]
    rank[free[queen]] = "Q"
    free = [i for i in range(8) if rank[i] is None]
    for k in KNIGHTS[number]:
        rank[free[k]] = "N"
    free = [i for i in range(8) if rank[i] is None]
    for square, piece in zip(free, "RKR"):
        rank[square] = piece
    return "".join(rank)


def epd(number):
    white = back_rank(number)
    rooks = [i for i, piece in enumerate(white) if piece == "R"]
    files = "".join("abcdefgh"[i] for i in reversed(rooks))
    placement = "/".join([white.lower(), "pppppppp", "8", "8", "8", "8", "PPPPPPPP", white])
    return f"{placement} w {files.upper()}{files} - 0 1"


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 960
    assert back_rank(518) == "RNBQKBNR"
    for number in random.Random(seed).sample(range(960), count):
        print(epd(number))


if __name__ == "__main__":
    main()
