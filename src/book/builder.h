// The binary build from PGN to position databases: every core parses games
// and gathers each position's record in memory, sorted runs go to disk when
// the memory budget fills, and the runs are merged into white.db/black.db.
// The runs are cut into partitions by the top bits of the key, so that a
// cluster can merge each partition where it lies and join the results.
#pragma once

#include <cstdint>
#include <cstdio>

#include "book/book.h"
#include "notation/gamereader.h"

struct BuildOptions {
  int jobs = 0;              // worker threads; 0: one per core
  uint64_t memory = 0;       // budget in bytes; 0: a quarter of the RAM
  int partitionBits = 4;     // runs are cut into 2^bits partitions
  int64_t shareStart = -1;   // with one plain file: the games starting in
  int64_t shareEnd = -1;     // [start, end) of it; -1: the whole input

  size_t batchBytes = size_t(1) << 20;   // --batch-size: PGN per batch handed to a worker
  char summaryJson[256] = "";            // --summary-json FILE: the counts for scripts
};

// Takes --jobs and --memory (and with runs --partition-bits and --share)
// out of a command's words, in place; false with the reason in `error`
// (room for 256 characters).
bool TakeBuildOptions(int& count, char** words, bool runs, BuildOptions& o, char* error);
// Their lines for "zelmot help COMMAND" (with runs, pgn2runs's too).
void PrintBuildOptionsHelp(FILE* out, bool runs);

// Parses "512M", "4G", "100K" or a number of bytes; 0 on a bad text.
uint64_t ParseMemorySize(const char* text);
uint64_t DefaultMemoryBudget();
int DefaultJobs();

// The record of the current position, as "dbcreate" reads its line.
void RecordOfPosition(DbRecord& rec, int ply, char resultLetter);
// Of two records of the same key and side, the one a build keeps: the
// counts of one position added, and of two positions the one whose
// position line sorts later.
void FoldRecord(DbRecord& pending, const DbRecord& rec);

// Commands; each prints its own messages and returns success.
// "pgn2db [options] PGN... DIR": white.db and black.db in DIR.
bool CmdPgn2Db(const ReaderOptions& reader, const BuildOptions& options, int count, char** words);
// "pgn2runs [options] PGN... RUNDIR NAME": the sorted runs of a share of
// games as RUNDIR/NAME-*.run, for "runmerge".
bool CmdPgn2Runs(const ReaderOptions& reader, const BuildOptions& options, int count, char** words);
// "runmerge RUNDIR PARTITION OUTDIR": partition PARTITION of every run in
// RUNDIR merged into OUTDIR/white-PP.db and OUTDIR/black-PP.db.
bool CmdRunMerge(int count, char** words);
