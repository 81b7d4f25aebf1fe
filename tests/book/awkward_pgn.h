// Awkward shapes of real PGN files, each as one game between plain ones:
// where a game ends must not depend on where a batch or a share of the file
// was cut.
#pragma once

#include <string>
#include <vector>

namespace awkward_pgn {

struct Snippet {
  const char* what;
  const char* text;   // one game or more, ending with a line end
};

inline const std::vector<Snippet>& Snippets() {
  static const std::vector<Snippet> snippets = {
      {"a brace inside a comment is text",
       "[Event \"brace\"]\n[Result \"1-0\"]\n\n1. e4 { see { the other line } e5 2. Nf3 Nc6 1-0\n"},
      {"a comment opened on a tag line",
       "[Event \"tag note\"]\n[Result \"0-1\"] { a note\n[y] } [Site \"s\"]\n\n1. d4 d5 0-1\n"},
      {"a comment opened on a tag line, closed in the movetext",
       "[Event \"tag note 2\"]\n[Result \"0-1\"]\n[Site \"s\"] { a note\n\n1. d4 [y] } 1. d4 d5 0-1\n"},
      {"an escape line after spaces",
       "[Event \"escape\"]\n[Result \"1-0\"]\n\n1. e4 e5\n   % { [Event \"x\"]\n2. Nf3 1-0\n"},
      {"an escape line between tags", "[Event \"escape tags\"]\n% {\n[Result \"1-0\"]\n\n1. c4 1-0\n"},
      {"a tag glued to a move",
       "[Event \"glued\"]\n[Result \"1-0\"]\n\n1. e4 e5 1-0[Event \"next\"]\n[Result \"0-1\"]\n\n1. d4 d5 "
       "0-1\n"},
      {"a blank line and a tag inside a comment",
       "[Event \"cut comment\"]\n[Result \"1-0\"]\n\n1. e4 { a comment\n\n[Event \"in the comment\"] } e5 "
       "1-0\n"},
      {"a comment never closed",
       "[Event \"open comment\"]\n[Result \"1-0\"]\n\n1. e4 { never closed e5 1-0\n"},
      {"a variation never closed", "[Event \"open variation\"]\n[Result \"1-0\"]\n\n1. e4 ( 1. d4 d5 1-0\n"},
      {"a ; comment holding braces", "[Event \"semicolon\"]\n[Result \"1-0\"]\n\n1. e4 ; { ( [ \n e5 1-0\n"},
      {"nested variations with comments",
       "[Event \"variations\"]\n[Result \"1-0\"]\n\n1. e4 (1. d4 (1. c4 { ) } c5) [%x] d5 ; )\n) e5 1-0\n"},
      {"a variation holding a blank line",
       "[Event \"long variation\"]\n[Result \"1-0\"]\n\n1. e4 (1. d4\n\n d5) e5 1-0\n"},
      {"CRLF line ends", "[Event \"crlf\"]\r\n[Result \"1/2-1/2\"]\r\n\r\n1. e4 {x\r\n} e5 1/2-1/2\r\n"},
      {"a tag value with a bracket and escapes",
       "[Event \"a ] b \\\" { c \\\\\"]\n[Result \"1-0\"]\n\n1. e4 1-0\n"},
      {"tags alone, then a blank line and tags", "[Event \"tags alone\"]\n[Result \"1-0\"]\n"},
      {"words after the result", "[Event \"after\"]\n[Result \"1-0\"]\n\n1. e4 1-0 { c } words\n"},
  };
  return snippets;
}

// A plain game of its own number.
inline std::string PlainGame(int n) {
  static const char* const Moves[] = {"1. e4 e5 2. Nf3 Nc6 3. Bb5 a6", "1. d4 d5 2. c4 e6 3. Nc3 Nf6",
                                      "1. c4 c5 2. g3 g6"};
  return "[Event \"plain " + std::to_string(n) + "\"]\n[Result \"1-0\"]\n\n" + Moves[n % 3] + " 1-0\n";
}

// Every snippet between plain games, a blank line after each game; with
// a byte-order mark first.
inline std::string Collection() {
  std::string text = "\xEF\xBB\xBF";
  int n = 0;
  for (const Snippet& s : Snippets()) {
    text += PlainGame(n++) + "\n";
    text += std::string(s.text) + "\n";
  }
  return text + PlainGame(n) + "\n";
}

}   // namespace awkward_pgn
