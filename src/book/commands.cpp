// The book and database commands of the prompt.
#include <cstdio>

#include "book/book.h"

namespace {

// Both database commands share this pair: each opens it from white.db and black.db, and closes it
// again only after a successful open.
PositionDbPair commandPair;
char commandMessage[MessageSize];

}   // namespace

void CmdBookShow() { std::printf(BookContains(sideToMove, pos.key) ? "YES\n" : "NO\n"); }

void CmdDbShow(bool linear) {
  if (!OpenDbPair(commandPair, "white.db", "black.db")) {
    ToolError("%s\n", commandPair.message);
    return;
  }
  PrintBoard(pos.board);
  const DbRecord* rec = linear ? FindRecordLinear(commandPair, sideToMove, pos.key)
                               : FindRecordBinary(commandPair, sideToMove, pos.key);
  if (rec) {
    double w = rec->whiteWins, b = rec->blackWins, d = rec->draws;
    // The score counts a draw as half a win for White; for example, w 3, b 1 and d 2 give (3 + 1)
    // / 6 = 0.666667.
    std::printf("w: %.0f, b: %.0f, d: %.0f, score: %f\n", w, b, d, (w + d / 2) / (w + b + d));
  } else {
    std::printf("record not found.\n");
  }
  CloseDbPair(commandPair);
}

void CmdBookCreate() {
  if (!OpenDbPair(commandPair, "white.db", "black.db")) {
    ToolError("%s\n", commandPair.message);
    return;
  }
  // Failures are printed as they happen; success alone earns the closing line.
  if (CreateBooks(commandPair, commandMessage)) std::printf("created.\n");
  CloseDbPair(commandPair);
}

void CmdDbCreate(const char* posFile, const char* baseName) {
  // On failure, CreatePositionDbPair leaves its reason in commandMessage. The flush makes
  // "created." or the error appear before any later output.
  if (CreatePositionDbPair(posFile, baseName, commandMessage)) std::printf("created.\n");
  else ToolError("%s\n", commandMessage);
  std::fflush(stdout);
}
