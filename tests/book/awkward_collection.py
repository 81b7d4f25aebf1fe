#!/usr/bin/python3
"""Gives one game in five of a lichess-format collection (lichess_gen's
output on standard input) one awkward shape, on standard output: a brace
inside a comment, a comment opened on a tag line and closed in the movetext,
escape lines, ';' comments holding braces, variations with comments, CRLF
line ends. Every game stays usable,
so make-book single and on a cluster must build the same databases as
pgn2pos, games for games.

    lichess_gen --games 20000 | awkward_collection.py > awkward.pgn
"""
import re
import sys

SHAPES = [
    lambda g: g.replace("{ [%clk", "{ see { the other line [%clk", 1),
    lambda g: re.sub(r'(\[Termination "[^"\n]*"\])\n', r"\1 { a note\n", g, count=1).replace("\n\n1. ", "\n\n1. [y] } 1. ", 1),
    lambda g: g.replace("\n\n1. ", "\n\n% an escape line { [Event\n   % after spaces\n1. ", 1),
    lambda g: g.replace(" } 2. ", " } ; { a line comment (\n2. ", 1),
    lambda g: g.replace(" } 3. ", " } (3. a3 { a [%clk] ) } (3. h3 h6) a6) 3. ", 1),
    lambda g: g.replace("\n", "\r\n"),
]


def main():
    text = sys.stdin.read()
    games = text.split("\n\n[Event ")
    out = []
    for i, game in enumerate(games):
        if i:
            game = "[Event " + game
        if i % 5 == 4:
            game = SHAPES[(i // 5) % len(SHAPES)](game)
        out.append(game)
    sys.stdout.write("\n\n".join(out))


if __name__ == "__main__":
    main()
