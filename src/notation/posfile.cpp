// Position lines: hash, FEN, result letter and ply of every position before
// the first plies of a game, for the database builder.
#include <cstring>

#include "notation/notation.h"

namespace {

constexpr int MaxLineBytes = 128;   // 16 + 81 + 4 separators + ply + line feed
constexpr int LinesPerUnit = 256;   // keeps a unit well inside the buffer

UndoInfo writerUndo[MaxGamePlies];

// The text of WriteFen, a rank at a time: consecutive positions of a game
// differ in one or two ranks, so the text of the others is reused.
struct RankText {
  uint64_t squares = ~uint64_t(0);   // the rank's eight mailbox bytes
  int length = 0;
  char text[8];
};
RankText rankCache[8];

char* FormatRank(char* out, int row) {
  uint64_t squares;
  std::memcpy(&squares, pos.board + 8 * row, 8);
  RankText& cached = rankCache[row];
  if (squares != cached.squares) {
    cached.squares = squares;
    cached.length = int(WriteRankText(cached.text, pos.board + 8 * row) - cached.text);
  }
  std::memcpy(out, cached.text, 8);
  return out + cached.length;
}

char* FormatFen(char* p) {
  for (int row = 0; row < 8; ++row) {
    if (row) *p++ = '/';
    p = FormatRank(p, row);
  }
  return WriteFenFields(p);
}

char* FormatPositionLine(char* p, const GameRecord& record, int ply) {
  FormatHashKey(p, pos.key);
  p += 16;
  *p++ = '\t';
  p = FormatFen(p);
  *p++ = '\t';
  *p++ = record.result.letter;
  *p++ = '\t';
  char digits[12];
  int n = 0;
  do digits[n++] = char('0' + ply % 10);
  while ((ply /= 10) > 0);
  while (n) *p++ = digits[--n];
  *p++ = '\n';
  return p;
}

int PositionCount(const GameRecord& record, int limit) {
  if (limit < 1 || limit > MaxGamePlies) limit = MaxGamePlies;
  int plies = PlyCount(record);
  return plies < limit ? plies : limit;
}

void PlayRecordMove(const GameRecord& record, int index) {
  FillUndo(writerUndo[index]);
  MakeMove(record.moves[index], writerUndo[index]);
}

void TakeBackRecord(const GameRecord& record, int made) {
  for (int i = made - 1; i >= 0; --i) UnmakeMove(record.moves[i], writerUndo[i]);
}

}   // namespace

void FormatHashKey(char* out, HashKey key) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) out[i] = Hex[(key >> (60 - 4 * i)) & 15];
}

// Each file's lines of one game form whole units: a killed run leaves whole
// games behind, never a cut line.
void WriteGamePositions(const GameRecord& record, OutputFile& out, int limit) {
  int count = PositionCount(record, limit);
  for (int first = 0; first < count; first += LinesPerUnit) {
    int last = first + LinesPerUnit < count ? first + LinesPerUnit : count;
    char* p = BeginUnit(out, (last - first) * MaxLineBytes);
    for (int i = first; i < last; ++i) {
      p = FormatPositionLine(p, record, i + 1);
      if (i + 1 < count) PlayRecordMove(record, i);
    }
    EndUnit(out, p);
  }
  TakeBackRecord(record, count - 1 > 0 ? count - 1 : 0);
}

void WriteGamePositionsSplit(const GameRecord& record, OutputFile* outs, int limit, int sides) {
  int count = PositionCount(record, limit);
  for (int first = 0; first < count; first += LinesPerUnit) {
    int last = first + LinesPerUnit < count ? first + LinesPerUnit : count;
    char* start[16];
    char* p[16];
    for (int d = 0; d < 16; ++d) start[d] = p[d] = BeginUnit(outs[d], (last - first) * MaxLineBytes);
    for (int i = first; i < last; ++i) {
      int d = int(pos.key >> 60);
      // Ply i + 1 has white to move when i is even (bit 1), black when odd (bit 2).
      if (sides & (1 << (i & 1))) p[d] = FormatPositionLine(p[d], record, i + 1);
      if (i + 1 < count) PlayRecordMove(record, i);
    }
    for (int d = 0; d < 16; ++d)
      if (p[d] != start[d]) EndUnit(outs[d], p[d]);
  }
  TakeBackRecord(record, count - 1 > 0 ? count - 1 : 0);
}

void CheckGameMoves(const GameRecord& record, int count) {
  for (int i = 0; i < count; ++i) {
    Move move = record.moves[i];
    int mover = sideToMove;
    if (!IsGeneratedMove(move)) {
      TakeBackRecord(record, i);
      throw ConversionError{"MOVE NOT LEGAL 1"};
    }
    PlayRecordMove(record, i);
    if (KingLeftInCheck(move, mover)) {
      TakeBackRecord(record, i + 1);
      throw ConversionError{"MOVE NOT LEGAL 2 - check revealed"};
    }
  }
  TakeBackRecord(record, count);
}
