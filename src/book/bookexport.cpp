// "bookexport FILE": the engine's own book as a Polyglot book. Every database
// position at ply 60 or below gets the moves ChooseBookMove could pick there
// (those leading into the book of the side then to move), weighted by the
// mover's points after the move.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "book/book.h"
#include "book/polyglot.h"
#include "notation/notation.h"

namespace {

struct Candidate {
  Move move;
  uint64_t points;
};

PositionDbPair exportPair;
char exportMessage[MessageSize];

// 2 per win and 1 per draw for the side that made the move.
uint64_t MoverPoints(const DbRecord* after, int mover) {
  if (!after) return 0;
  uint64_t wins = mover == White ? after->whiteWins : after->blackWins;
  return 2 * wins + after->draws;
}

// The book moves of the current position with the mover's points after each.
int BookCandidates(Candidate* out) {
  const int mover = sideToMove, opponent = mover ^ 1;
  Move legal[MaxMoves];
  const int n = GenerateLegalMoves(legal);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    UndoInfo undo;
    FillUndo(undo);
    MakeMove(legal[i], undo);
    if (BookContains(opponent, pos.key))
      out[count++] = {legal[i], MoverPoints(FindRecordBinary(exportPair, opponent, pos.key), mover)};
    UnmakeMove(legal[i], undo);
  }
  return count;
}

// Weights keep their proportions within a position when the points exceed
// 16 bits; a move that was played never drops to 0.
void AddEntries(uint64_t key, const Candidate* c, int count, std::vector<PolyglotEntry>& entries) {
  uint64_t most = 0;
  for (int i = 0; i < count; ++i) most = std::max(most, c[i].points);
  for (int i = 0; i < count; ++i) {
    uint64_t w = most > 65535 ? c[i].points * 65535 / most : c[i].points;
    entries.push_back({key, PolyglotMoveOf(c[i].move), uint16_t(std::max<uint64_t>(w, 1)), 0});
  }
}

// Walks one database; false when it cannot be read.
bool ExportSide(int side, std::vector<PolyglotEntry>& entries, uint64_t& skipped) {
  PositionDb& db = exportPair.db[side];
  RewindDb(db);
  Candidate candidates[256];
  while (ReadNextDbRecord(db)) {
    const DbRecord rec = db.current;
    if ((rec.plyByte & MaxPly) > BookMaxPly) continue;
    if (!SetUpRecordPosition(rec) || sideToMove != side) {
      ++skipped;   // a damaged record: no position to export
      continue;
    }
    AddEntries(PolyglotKey(), candidates, BookCandidates(candidates), entries);
  }
  return !db.in.readError;
}

// Sorted by key, the heavier move first; a position stored twice (the
// engine's key sees an en-passant square Polyglot ignores) keeps one entry
// per move.
void SortEntries(std::vector<PolyglotEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const PolyglotEntry& a, const PolyglotEntry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.move != b.move) return a.move < b.move;
    return a.weight > b.weight;
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const PolyglotEntry& a, const PolyglotEntry& b) {
                              return a.key == b.key && a.move == b.move;
                            }),
                entries.end());
  std::stable_sort(entries.begin(), entries.end(), [](const PolyglotEntry& a, const PolyglotEntry& b) {
    return a.key != b.key ? a.key < b.key : a.weight > b.weight;
  });
}

OutputFile exportOutput;

bool WriteEntries(const char* fileName, const std::vector<PolyglotEntry>& entries, char* message) {
  char temp[310];
  if (!TempNameFor(fileName, temp, sizeof temp, message)) return false;
  if (!OpenOutput(exportOutput, temp, false)) {
    std::snprintf(message, MessageSize, "Cannot create file: %s\n", fileName);
    return false;
  }
  for (size_t i = 0; i < entries.size() && !exportOutput.writeError; ++i) {
    uint8_t bytes[PolyglotEntrySize];
    EncodePolyglotEntry(entries[i], bytes);
    WriteUnit(exportOutput, bytes, PolyglotEntrySize);
  }
  if (!FinishWrittenFile(exportOutput, fileName, message)) {
    std::remove(temp);
    return false;
  }
  return CommitFile(temp, fileName, message);
}

}   // namespace

void CmdBookExport(const char* fileName) {
  if (!*fileName) {
    ToolError("usage: bookexport FILE\n");
    return;
  }
  if (!OpenBook()) {
    ToolError("%s", BookMessage());
    return;
  }
  if (!OpenDbPair(exportPair, "white.db", "black.db")) {
    ToolError("%s\n", exportPair.message);
    return;
  }
  std::vector<PolyglotEntry> entries;
  uint64_t skipped = 0;
  bool ok = ExportSide(White, entries, skipped) && ExportSide(Black, entries, skipped);
  CloseDbPair(exportPair);
  ReadFen(StartFen);   // as the converters leave it
  if (!ok) {
    ToolError("Cannot read the databases\n");
    return;
  }
  SortEntries(entries);
  if (!WriteEntries(fileName, entries, exportMessage)) {
    ToolError("%s", exportMessage);
    return;
  }
  std::printf("bookexport: %zu entries written to %s", entries.size(), fileName);
  if (skipped) std::printf(" (%llu damaged records skipped)", (unsigned long long)skipped);
  std::printf("\n");
  std::fflush(stdout);
}
