// PGN games: the Result tag and the main line's moves, each checked by
// playing it; everything else (other tags, comments, variations, numbers,
// glyphs) is skipped. The writer produces the minimal form the reader takes.
#include <cstdio>
#include <cstring>

#include "notation/notation.h"
#include "system/system.h"

namespace {

thread_local UndoInfo readerUndo[MaxGamePlies];   // one snapshot per ply of the game being read

void TakeBack(const GameRecord& record, int plies) {
  for (int i = plies - 1; i >= 0; --i) UnmakeMove(record.moves[i], readerUndo[i]);
}

// Control bytes of a damaged file would garble the console and the log.
const char* Printable(const char* token, char* out) {
  int i = 0;
  for (; token[i]; ++i) {
    unsigned char c = token[i];
    out[i] = (c < 32 || c == 127) ? '?' : char(c);
  }
  out[i] = 0;
  return out;
}

void ReportMove(const char* token, int ply, const char* note) {
  char text[16];
  std::printf("move: %s, plyNo:%d%s\n", Printable(token, text), ply, note);
}

void LogToken(const char* token, const char* what) {
  char text[16];
  engineLog << Printable(token, text) << what << '\n';
  engineLog.flush();
}

// A brace comment; braces nest. False if the input ends inside it.
bool SkipComment(InputFile& in) {
  int depth = 1;
  while (depth > 0) {
    int c = GetChar(in);
    if (c < 0) return false;
    if (c == '{') ++depth;
    else if (c == '}') --depth;
  }
  return true;
}

void SkipLine(InputFile& in) {
  int c;
  do c = GetChar(in);
  while (c >= 0 && c != '\n');
}

// A variation; parentheses nest, and comments inside it are skipped whole so
// that a parenthesis in a comment does not end the variation.
bool SkipVariation(InputFile& in) {
  int depth = 1;
  while (depth > 0) {
    int c = GetChar(in);
    if (c < 0) return false;
    if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (c == '{' && !SkipComment(in)) return false;
    else if (c == ';') SkipLine(in);
  }
  return true;
}

constexpr bool EndsToken(int c) {
  return IsSpaceChar(c) || c == '{' || c == '(' || c == ')' || c == ';' || c == '$';
}

// Reads one token; keeps at most ten characters. False if it was longer.
// The first character is always taken, so that the reader moves on.
bool ReadToken(GameRecord& record, InputFile& in) {
  int length = 0;
  bool fits = true;
  for (;;) {
    int c = GetChar(in);
    if (c < 0) break;
    if (EndsToken(c) && length > 0) {
      UngetChar(in);
      break;
    }
    if (length < 10) record.token[length++] = char(c);
    else fits = false;
  }
  record.token[length] = 0;
  return fits;
}

// Plays the checked move of ply `ply`; raises on an illegal one.
void PlayGameMove(GameRecord& record, Move move, int ply) {
  if (!IsGeneratedMove(move)) {
    PrintBoard(pos.board);
    ReportMove(record.token, ply, "");
    LogToken(record.token, "MOVE NOT LEGAL 1");
    throw ConversionError{"MOVE NOT LEGAL 1"};
  }
  int mover = sideToMove;
  UndoInfo& undo = readerUndo[ply - 1];
  FillUndo(undo);
  MakeMove(move, undo);
  if (KingLeftInCheck(move, mover)) {
    PrintBoard(pos.board);
    ReportMove(record.token, ply, "");
    UnmakeMove(move, undo);
    throw ConversionError{"MOVE NOT LEGAL 2 - check revealed"};
  }
  record.moves[ply - 1] = move;
}

uint16_t ResultBits(const GameResult& result) {
  if (!std::strcmp(result.text, "1-0")) return ResultWhiteWins;
  if (!std::strcmp(result.text, "0-1")) return ResultBlackWins;
  if (!std::strcmp(result.text, "1/2-1/2")) return ResultDraw;
  return 0;
}

void ReadResultTag(GameRecord& record, const char* line) {
  const char* p = line + 6;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p) ++p;   // the opening quotation mark
  if (!std::strncmp(p, "1-0", 3)) SetGameResult(record.result, 'W');
  else if (!std::strncmp(p, "0-1", 3)) SetGameResult(record.result, 'B');
  else if (!std::strncmp(p, "1/2-1/2", 7)) SetGameResult(record.result, 'D');
  else if (*p == '*') {
    record.result.letter = '*';
    std::strcpy(record.result.text, "*");
  } else {
    throw ConversionError{"Result Error 1"};
  }
}

// Comments between games (some programs put one after the result).
int SkipCommentsBetweenGames(InputFile& in, int c) {
  while (c == '{' || c == ';') {
    if (c == '{') SkipComment(in);
    else SkipLine(in);
    SkipSpace(in);
    c = GetChar(in);
  }
  return c;
}

// The game's result token, its first character already read: true when the
// text that follows completes it.
bool IsResultToken(InputFile& in, const GameResult& result, int c) {
  const char* text = result.text;
  return text[0] && c == text[0] && PeekChar(in) == text[1];
}

}   // namespace

void SetGameResult(GameResult& result, char letter) {
  const char* text = letter == 'W' ? "1-0" : letter == 'B' ? "0-1" : letter == 'D' ? "1/2-1/2" : "";
  result.letter = *text ? letter : '?';
  std::strcpy(result.text, text);
}

char ResultLetter(uint16_t header) {
  switch (header & ResultMask) {
    case ResultWhiteWins: return 'W';
    case ResultBlackWins: return 'B';
    case ResultDraw: return 'D';
    default: return 0;
  }
}

bool ReadPgnTags(GameRecord& record, InputFile& in) {
  SetGameResult(record.result, '?');
  SkipSpace(in);
  int c = SkipCommentsBetweenGames(in, GetChar(in));
  char line[511];
  while (c == '[') {
    SkipSpace(in);
    if (ReadLine(in, line, 510) < 0) throw ConversionError{"Tag line too long"};
    if (!std::strncmp(line, "Result", 6)) ReadResultTag(record, line);
    SkipSpace(in);
    c = GetChar(in);
  }
  if (c >= 0) UngetChar(in);
  if (InputGood(in) && record.result.letter == '?') throw ConversionError{"Result Error 2"};
  return InputGood(in);
}

Move ReadMoveToken(GameRecord& record, InputFile& in) {
  if (!ReadToken(record, in)) return 0;
  return ParseSan(record.token);
}

namespace {

// Movetext of one game. Plays and stores the moves; `ply` ends one past the
// last stored move. A token that is no move makes the game unusable: the
// rest of its movetext is then only skipped.
void ReadMovetext(GameRecord& record, InputFile& in, int& ply, bool& usable) {
  while (InputGood(in)) {
    SkipSpace(in);
    int c = GetChar(in);
    if (c < 0) break;
    if (c == '*') {
      if (record.result.letter == '*' || !usable) return;
      throw ConversionError{"Result * error"};
    }
    if (c >= '0' && c <= '9') {
      if (!IsResultToken(in, record.result, c)) continue;   // a move number or glyph
      const char* rest = record.result.text + 1;
      while (*rest && GetChar(in) == *rest) ++rest;
      if (*rest && usable) throw ConversionError{"wrong end result 1"};
      if (!*rest) return;
      continue;
    }
    if (c == '.' || c == '$') continue;
    if (c == '{' || c == '(') {
      if (!(c == '{' ? SkipComment(in) : SkipVariation(in))) usable = false;   // not closed
      continue;
    }
    if (c == ';') {
      SkipLine(in);
      continue;
    }
    UngetChar(in);
    if (c == '[') return;   // next game's tags: this one had no result token
    if (!usable) {
      ReadToken(record, in);
      continue;
    }
    if (ply > MaxGamePlies || HistoryDepth() + 2 >= HistorySize) {
      ReadToken(record, in);
      ReportMove(record.token, ply, " (game longer than 1023 plies)");
      usable = false;
    } else if (Move move = ReadMoveToken(record, in); !move) {
      LogToken(record.token, "ERROR");
      ReportMove(record.token, ply, "");
      usable = false;
    } else {
      PlayGameMove(record, move, ply);
      ++ply;
    }
  }
}

}   // namespace

uint16_t ReadPgnGame(GameRecord& record, InputFile& in) {
  record.header = 0;
  if (!ReadPgnTags(record, in)) return 0;
  int ply = 1;
  bool usable = true;
  try {
    ReadMovetext(record, in, ply, usable);
  } catch (const ConversionError&) {
    TakeBack(record, ply - 1);
    throw;
  }
  TakeBack(record, ply - 1);
  if (!usable) return 0;
  if (ply == 1) {
    SkipSpace(in);
    return 0;
  }
  uint16_t bits = ResultBits(record.result);
  record.header = uint16_t((ply - 1) | bits);
  return bits;
}

void WritePgnGame(const GameRecord& record, OutputFile& out) {
  // A whole game is one unit: a killed run never leaves half a game.
  char* p = BeginUnit(out, 32 + MaxGamePlies * 14);
  p += std::sprintf(p, "[Result \"%s\"]\n", record.result.text);
  int plies = PlyCount(record);
  for (int i = 1; i <= plies; ++i) {
    if (i & 1) p += std::sprintf(p, "%d. ", (i + 1) / 2);
    p = MoveToText(p, record.moves[i - 1]);
    *p++ = ' ';
  }
  p += std::sprintf(p, "%s\n", record.result.text);
  EndUnit(out, p);
}
