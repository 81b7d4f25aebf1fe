// "dbmerge A B OUT": two databases of the same side merged in one pass, so
// databases built from parts of a collection add up to the database of the
// whole, byte for byte.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "book/book.h"

namespace {

// One input database being read in step. rec holds the current record when have is true; previous
// and started let Advance check that keys never decrease.
struct MergeInput {
  InputFile in;
  const char* name = "";
  DbRecord rec{};
  bool have = false;
  HashKey previous = 0;
  bool started = false;
};

// The merge keeps its two inputs and its output in file-level storage. MergeDb reopens and reuses
// them for each side.
MergeInput inputs[2];
OutputFile mergeOutput;

bool OpenMergeInput(MergeInput& in, const char* name, char* message) {
  in.name = name;
  in.have = in.started = false;
  in.previous = 0;
  // A negative size counts as a failed open, so the length check below only sees real sizes.
  if (!OpenInput(in.in, name) || in.in.size < 0) {
    std::snprintf(message, MessageSize, "Cannot open file: %s\n", name);
    return false;
  }
  // A length that is not a whole number of records means the file is not a database of this
  // format.
  if (in.in.size % DbRecordSize != 0) {
    std::snprintf(message, MessageSize, "Wrong file format '%s'.\n", name);
    return false;
  }
  return true;
}

// Reads the next record; false with a message on a read error or keys out
// of order. in.have tells whether a record came.
bool Advance(MergeInput& in, char* message) {
  uint8_t bytes[DbRecordSize];
  int n = ReadBytes(in.in, bytes, DbRecordSize);
  in.have = n == DbRecordSize;
  if (!in.have) {
    // Zero bytes without an error is a clean end of file. A partial record, 1 to DbRecordSize - 1
    // bytes, counts as a read error.
    if (in.in.readError || n != 0) {
      std::snprintf(message, MessageSize, "Cannot read file: %s\n", in.name);
      return false;
    }
    return true;
  }
  DecodeDbRecord(bytes, in.rec);
  // Equal keys in a row are allowed because positions can share a key; only a decrease stops the
  // merge.
  if (in.started && in.rec.key < in.previous) {
    std::snprintf(message, MessageSize, "ERROR: database not sorted by hash: %s\n", in.name);
    return false;
  }
  in.previous = in.rec.key;
  in.started = true;
  return true;
}

// Of two positions sharing a key, "dbcreate" keeps the one whose position
// line sorts later; the lines differ first in their FEN.
bool SortsLater(const DbRecord& a, const DbRecord& b) {
  char fa[100], fb[100];
  RecordFen(a, fa);
  RecordFen(b, fb);
  return std::strcmp(fa, fb) > 0;
}

void Fold(DbRecord& pending, const DbRecord& rec) {
  // The same position has its counts added. For different positions under one key, the record with
  // the later FEN stays.
  if (SamePosition(pending, rec)) MergeRecord(pending, rec);
  else if (SortsLater(rec, pending)) pending = rec;
}

void WriteRecord(OutputFile& out, const DbRecord& rec) {
  uint8_t bytes[DbRecordSize];
  EncodeDbRecord(rec, bytes);
  WriteUnit(out, bytes, DbRecordSize);
}

// A failed write stops the merge; closing the output reports it.
bool MergeStreams(MergeInput& a, MergeInput& b, OutputFile& out, char* message) {
  if (!Advance(a, message) || !Advance(b, message)) return false;
  DbRecord pending{};
  bool havePending = false;
  while ((a.have || b.have) && !out.writeError) {
    // On equal keys, a goes first. For example, with a = 5, 7 and b = 5, 6: a5 becomes pending, b5
    // folds into it, then 5, 6 and 7 are written in turn.
    MergeInput& next = !b.have || (a.have && a.rec.key <= b.rec.key) ? a : b;
    // Both inputs are sorted, so all records of one key arrive one after another and fold into the
    // single pending record.
    if (havePending && next.rec.key == pending.key) {
      Fold(pending, next.rec);
    } else {
      if (havePending) WriteRecord(out, pending);
      pending = next.rec;
      havePending = true;
    }
    // Only the input whose record was just used moves on, so the other input keeps its current
    // record for the next comparison.
    if (!Advance(next, message)) return false;
  }
  // The last key is still pending when both inputs run out.
  if (havePending) WriteRecord(out, pending);
  return true;
}

bool MergeDb(const char* aName, const char* bName, const char* tempName, const char* shownName,
             char* message) {
  MergeInput& a = inputs[0];
  MergeInput& b = inputs[1];
  bool ok = OpenMergeInput(a, aName, message) && OpenMergeInput(b, bName, message);
  // The output is written under a temporary name and is only created once both inputs have opened.
  bool created = ok && OpenOutput(mergeOutput, tempName, false);
  if (ok && !created) {
    std::snprintf(message, MessageSize, "Cannot create file: %s\n", shownName);
    ok = false;
  }
  if (ok) {
    std::printf("merging '%s' and '%s' into '%s'... ", aName, bName, shownName);
    ok = MergeStreams(a, b, mergeOutput, message);
  }
  CloseInput(a.in);
  CloseInput(b.in);
  if (created) {
    char closeMessage[MessageSize];
    // A close failure is reported only when nothing failed earlier, so the first error message is
    // the one kept.
    if (!FinishWrittenFile(mergeOutput, shownName, closeMessage) && ok) {
      std::memcpy(message, closeMessage, MessageSize);
      ok = false;
    }
    // On any failure the temporary file is deleted, so no partial database is left behind.
    if (!ok) std::remove(tempName);
  }
  if (ok) std::printf("done.\n");
  else if (created) std::printf("\n");
  std::fflush(stdout);
  return ok;
}

bool DbName(char* out, size_t size, const char* base, const char* side, char* message) {
  // For example, base "games" and side "white" give "games_white.db".
  int n = std::snprintf(out, size, "%s_%s.db", base, side);
  if (n < 0 || size_t(n) >= size) {
    std::snprintf(message, MessageSize, "File name too long: %s\n", base);
    return false;
  }
  return true;
}

}   // namespace

bool MergePositionDbPair(const char* a, const char* b, const char* out, char* message) {
  // Index 0 is black and index 1 is white; this order holds for every array below.
  static const char* const Sides[2] = {"black", "white"};
  char inA[2][300], inB[2][300], outName[2][300], temp[2][310];
  // All six names and both temporary names are built before any file is opened, so a name that is
  // too long fails before any work starts.
  for (int s = 0; s < 2; ++s)
    if (!DbName(inA[s], 300, a, Sides[s], message) || !DbName(inB[s], 300, b, Sides[s], message) ||
        !DbName(outName[s], 300, out, Sides[s], message) ||
        !TempNameFor(outName[s], temp[s], sizeof temp[s], message))
      return false;
  if (!MergeDb(inA[0], inB[0], temp[0], outName[0], message)) return false;
  // If the white merge fails, the finished black temporary file is removed.
  if (!MergeDb(inA[1], inB[1], temp[1], outName[1], message)) {
    std::remove(temp[0]);
    return false;
  }
  // Files are committed black first, then white. If the black commit fails, the white temporary
  // file is discarded.
  if (!CommitFile(temp[0], outName[0], message)) {
    std::remove(temp[1]);
    return false;
  }
  return CommitFile(temp[1], outName[1], message);
}

void CmdDbMerge(const char* a, const char* b, const char* out) {
  char message[MessageSize];
  // Any empty argument prints the usage line instead of trying the merge.
  if (!*a || !*b || !*out) ToolError("usage: dbmerge A B OUT\n");
  else if (MergePositionDbPair(a, b, out, message)) std::printf("merged.\n");
  else ToolError("%s", message);
  std::fflush(stdout);
}
