#!/usr/bin/python3
"""polyglot_check.py BOOK PGN: reads an exported Polyglot book with python-chess
and checks it against the games it was built from.

- the file is whole 16-byte entries, sorted by key, every weight above 0;
- every entry of every position of the games is a legal move there;
- every key of the book is a position of the games (at most 70 plies in).

Exit status 0 when all hold, 1 (with the first failures) when not, 77 when
python-chess is not found (PYTHON_CHESS names its folder).
"""

import os
import struct
import sys

sys.path.insert(0, os.environ.get("PYTHON_CHESS", ""))
try:
    import chess.pgn
    import chess.polyglot
except ImportError:
    print("python-chess not found", file=sys.stderr)
    sys.exit(77)


def main(book_path, pgn_path):
    failures = []
    data = open(book_path, "rb").read()
    if len(data) % 16:
        failures.append(f"size {len(data)} is not a multiple of 16")
    keys = []
    for i in range(0, len(data) - len(data) % 16, 16):
        key, _, weight, _ = struct.unpack(">QHHI", data[i:i + 16])
        if weight == 0:
            failures.append(f"entry {i // 16} has weight 0")
        keys.append(key)
    if keys != sorted(keys):
        failures.append("keys are not in ascending order")

    seen = set()
    positions = 0
    with chess.polyglot.open_reader(book_path) as reader, open(pgn_path) as pgn:
        while (game := chess.pgn.read_game(pgn)) is not None:
            board = game.board()
            for move in [None] + list(game.mainline_moves()):
                if move is not None:
                    board.push(move)
                if board.ply() > 70:
                    break
                positions += 1
                key = chess.polyglot.zobrist_hash(board)
                seen.add(key)
                raw = list(reader.find_all(key))
                legal = list(reader.find_all(board))
                if len(raw) != len(legal):
                    failures.append(f"{board.fen()}: {len(raw) - len(legal)} illegal entries")
    unknown = set(keys) - seen
    if unknown:
        failures.append(f"{len(unknown)} keys are no position of the games, e.g. {min(unknown):016x}")
    print(f"{len(keys)} entries, {len(set(keys))} keys, {positions} positions of the games walked")
    for failure in failures[:10]:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2]))
