// Where PGN games start: the one scanner of tag lines, "%" escape lines,
// ";" comments, brace comments and variations that the game reader, the
// binary build's batch cutter and its shares of a file all follow, so that a
// batch or a share starts exactly where a reader of the whole file starts a
// game.
//
// The rules:
// - a game starts at a "[" in the movetext (outside comments and
//   variations), or at a tag line after a blank line anywhere; before the
//   first game, blanks, a byte-order mark, comments and escape lines are
//   passed over and any other byte starts a game;
// - a tag runs to its "]" or its line's end; a quoted value may hold "]"
//   and the escapes \" and \\;
// - a brace comment ends at its first "}": a "{" inside is text;
// - a ";" comment, and a line whose first byte after blanks is "%", end at
//   the line's end;
// - variations nest, and hold comments;
// - a comment or variation still open at a blank line followed by a tag line
//   was never closed: its game ends there, and the next one starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "system/files.h"

// The share start rule too: "[" first on a line after an empty line (a lone
// carriage return counts as empty). b1 is the byte just before the "[".
constexpr bool BlankLineBefore(uint8_t b1, uint8_t b2, uint8_t b3) {
  return b1 == '\n' && (b2 == '\n' || (b2 == '\r' && b3 == '\n'));
}

// The bytes that end the tight loops of the scanner's busiest modes.
struct PgnScanStops {
  bool movetext[256], comment[256], variation[256], name[256], value[256];
};
constexpr PgnScanStops MakePgnScanStops() {
  PgnScanStops t{};
  for (int c : {'{', ';', '(', '[', '\n'}) t.movetext[c] = true;
  for (int c : {'}', '['}) t.comment[c] = true;
  for (int c : {'(', ')', '{', ';', '[', '\n'}) t.variation[c] = true;
  for (int c = '\t'; c <= '\r'; ++c) t.name[c] = true;
  for (int c : {' ', '"', ']'}) t.name[c] = true;
  for (int c : {'"', '\\', '\n'}) t.value[c] = true;
  return t;
}
constexpr PgnScanStops PgnStops = MakePgnScanStops();

class PgnScanner {
 public:
  enum Mode : uint8_t {
    Between,       // before the first game
    GameStart,     // a game starts at the next byte
    Tags,          // between a game's tags
    TagOpen,       // after "[", blanks before the name
    TagName,       //
    TagGap,        // blanks after the name
    TagValue,      // inside the quotes
    TagEscape,     // after a backslash in the value
    TagRest,       // after the value, up to "]"
    Movetext,      //
    Comment,       // "{" up to "}"
    LineComment,   // ";" or a "%" escape line, up to the line's end
    Variation,     // "(" up to its ")"
  };
  static constexpr uint32_t Bit(Mode m) { return 1u << m; }

  Mode mode = Between;
  Mode resume = Between;   // where a comment or line comment returns to
  int depth = 0;           // variations open
  bool lineStart = true;   // only blanks so far on this line
  bool unclosed = false;   // the last game start cut an open comment or variation
  uint8_t back[3] = {};    // the bytes before the next one, nearest first

  // Scans b[i, n) until the mode is in `stop` (checked at each change of
  // mode) or a game start is found; returns where it stopped. GameStart
  // always stops, before the game's first byte; scanning on from there
  // takes that byte.
  size_t Scan(const uint8_t* b, size_t i, size_t n, uint32_t stop = 0);
  // One byte inside a tag (modes TagOpen to TagRest); false when the byte
  // is to be read again in the new mode (the name's first, or the one after
  // a backslash that escapes nothing).
  bool TagByte(uint8_t c) {
    switch (mode) {
      case TagEscape: mode = TagValue; return c == '"' || c == '\\';
      case TagOpen:
        if (c == ' ' || c == '\t') return true;
        mode = TagName;
        return false;
      default: break;
    }
    if (c == '\n') {
      mode = Tags;
      lineStart = true;
    } else if (mode == TagValue) {
      if (c == '"') mode = TagRest;
      else if (c == '\\') mode = TagEscape;
    } else if (c == ']') {
      mode = Tags;
    } else if (mode == TagName) {
      if (c == '"') mode = TagValue;
      else if (c == ' ' || c == '\t') mode = TagGap;
      else if (IsBlank(c)) mode = TagRest;
    } else if (mode == TagGap) {
      if (c == '"') mode = TagValue;
      else if (c != ' ' && c != '\t') mode = TagRest;
    }
    return true;
  }
  // Most comments ("{ [%clk 0:09:58] }") close on their line: with no line
  // end before its "}", no blank line can cut a comment. The byte after
  // that "}", or nullptr when [p, end) holds no such comment's end.
  static const uint8_t* ShortCommentEnd(const uint8_t* p, const uint8_t* end) {
    const void* close = std::memchr(p, '}', size_t(end - p));
    if (!close || std::memchr(p, '\n', size_t(static_cast<const uint8_t*>(close) - p))) return nullptr;
    return static_cast<const uint8_t*>(close) + 1;
  }
  // A byte the caller took itself, for the history.
  void Took(uint8_t c) {
    back[2] = back[1];
    back[1] = back[0];
    back[0] = c;
  }
  // Enters a comment or a variation whose opening byte the caller read.
  void Open(Mode m, Mode from) {
    mode = m;
    resume = from;
    depth = m == Variation ? 1 : 0;
    lineStart = false;
    back[0] = back[1] = back[2] = 0;   // the opening byte is no line end
  }

 private:
  static constexpr bool IsBlank(uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
};

inline size_t PgnScanner::Scan(const uint8_t* b, size_t i, size_t n, uint32_t stop) {
  const size_t from = i;
  stop |= Bit(GameStart);
  // The k-th byte before b[at] (k from 1), from the buffer or the history.
  auto before = [&](size_t at, size_t k) -> uint8_t {
    return at >= from + k ? b[at - k] : back[k - (at - from) - 1];
  };
  auto change = [&](Mode m) {
    mode = m;
    return (stop & Bit(m)) != 0;
  };
  auto gameStart = [&](bool cut) {
    unclosed = cut;
    depth = 0;
    mode = GameStart;
  };
  auto blankLineBefore = [&](size_t at) {   // most "[" in comments follow a blank: one look
    return before(at, 1) == '\n' && BlankLineBefore('\n', before(at, 2), before(at, 3));
  };
  if (mode == GameStart && i < n) {
    if (b[i] == '[') ++i, mode = TagOpen;
    else mode = Movetext;
    lineStart = false;
  }
  while (i < n) {
    const uint8_t c = b[i];
    // Blanks at a line's start, and the "%" that makes it an escape line.
    if (lineStart && (mode == Between || mode == Tags || mode == Movetext || mode == Variation)) {
      if (c == '%') {
        resume = mode;
        lineStart = false;
        ++i;
        if (change(LineComment)) break;
        continue;
      }
      if (IsBlank(c)) {
        ++i;
        continue;   // a line feed keeps lineStart
      }
      lineStart = false;
    }
    bool stopped = false;
    switch (mode) {
      case Between:
        if (c == '\n') lineStart = true;
        else if (IsBlank(c) || c == 0xEF || c == 0xBB || c == 0xBF) {   // a byte-order mark too
        } else if (c == ';' || c == '{') {
          resume = Between;
          stopped = change(c == ';' ? LineComment : Comment);
        } else {
          gameStart(false);   // the game's first byte is not taken
          stopped = true;
          break;
        }
        ++i;
        break;
      case GameStart: stopped = true; break;
      case Tags:
        if (c == '\n') lineStart = true;
        else if (IsBlank(c)) {
        } else if (c == '[') {
          if (blankLineBefore(i)) {
            gameStart(false);
            stopped = true;
            break;
          }
          stopped = change(TagOpen);
        } else if (c == ';' || c == '{') {
          resume = Tags;
          stopped = change(c == ';' ? LineComment : Comment);
        } else {
          stopped = change(Movetext);   // the movetext's first byte, read again
          break;
        }
        ++i;
        break;
      case TagOpen:
      case TagName:
      case TagGap:
      case TagValue:
      case TagEscape:
      case TagRest: {
        // Most of a tag's bytes are its name's and its value's.
        const bool* run = mode == TagName ? PgnStops.name : mode == TagValue ? PgnStops.value : nullptr;
        if (run) {
          while (i < n && !run[b[i]]) ++i;
          if (i == n) break;
        }
        const Mode was = mode;
        if (TagByte(b[i])) ++i;   // the byte after the run
        if (mode != was) stopped = (stop & Bit(mode)) != 0;
        break;
      }
      case Movetext: {
        while (i < n && !PgnStops.movetext[b[i]]) ++i;
        if (i == n) break;
        const uint8_t s = b[i];
        if (s == '[') {
          gameStart(false);
          stopped = true;
          break;
        }
        ++i;
        if (s == '\n') lineStart = true;
        else if (s == '(') depth = 1, stopped = change(Variation);
        else resume = Movetext, stopped = change(s == '{' ? Comment : LineComment);
        break;
      }
      case Comment: {
        if (const uint8_t* close = ShortCommentEnd(b + i, b + n)) {
          i = size_t(close - b);
          stopped = change(resume);
          break;
        }
        while (i < n && !PgnStops.comment[b[i]]) ++i;
        if (i == n) break;
        if (b[i] == '}') {
          ++i;
          stopped = change(resume);
        } else if (blankLineBefore(i)) {
          gameStart(true);
          stopped = true;
        } else {
          ++i;
        }
        break;
      }
      case LineComment: {
        const void* nl = std::memchr(b + i, '\n', n - i);
        if (!nl) {
          i = n;
          break;
        }
        i = size_t(static_cast<const uint8_t*>(nl) - b) + 1;
        lineStart = true;
        stopped = change(resume);
        break;
      }
      case Variation: {
        while (i < n && !PgnStops.variation[b[i]]) ++i;
        if (i == n) break;
        const uint8_t s = b[i];
        if (s == '[') {
          if (blankLineBefore(i)) {
            gameStart(true);
            stopped = true;
          } else {
            ++i;
          }
          break;
        }
        ++i;
        if (s == '\n') lineStart = true;
        else if (s == '(') ++depth;
        else if (s == ')') stopped = --depth == 0 && change(Movetext);
        else resume = Variation, stopped = change(s == '{' ? Comment : LineComment);
        break;
      }
    }
    if (stopped) break;
  }
  // The history for the next call.
  uint8_t last[3];
  for (size_t k = 1; k <= 3; ++k) last[k - 1] = before(i, k);
  std::memcpy(back, last, 3);
  return i;
}

// Runs the scanner over an input from its read position until the mode is
// in `stop` or a game start is found (true), or the input ends (false).
inline bool ScanInput(InputFile& in, PgnScanner& s, uint32_t stop) {
  stop |= PgnScanner::Bit(PgnScanner::GameStart);
  for (;;) {
    if (in.cur == in.end && RefillInput(in, false) < 0) return false;
    const size_t n = size_t(in.end - in.cur);
    in.cur += s.Scan(in.cur, 0, n, stop);
    if (stop & PgnScanner::Bit(s.mode)) return true;
  }
}
