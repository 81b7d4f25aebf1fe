// Games for the binary build: the reader's side cuts an input into batches
// of whole games, the workers' side parses a batch's games one at a time.
// The two sides meet only in the text of a batch, so any number of workers
// parse while one thread reads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "notation/notation.h"

// One usable game: its moves from the start position and its result letter.
struct ParsedGame {
  int plies = 0;
  char result = 0;   // W, B or D
  const Move* moves = nullptr;
};

enum class GameStatus { Usable, Skipped, Failed, End };

// Reads a PGN file (or the games that start within [start, end) of it) and
// hands it out in batches that end between games.
class BatchCutter {
 public:
  ~BatchCutter();
  bool Open(const std::string& path, int64_t start, int64_t end, std::string& problem);
  // The next batch of at least `bytes` (unless the input ends); false at
  // the end, with `problem` set when reading failed.
  bool Next(std::string& text, size_t bytes, std::string& problem);
  int64_t GamesInLast() const { return gamesInLast_; }
  bool LastOfFile() const { return last_; }   // the batch given last ends the file

 private:
  void Scan();
  bool ReadMore(std::string& problem);
  bool FindShareStart();
  void FindShareEnd();

  int fd_ = -1;
  std::string path_;
  std::string buf_;
  int64_t base_ = 0;   // file offset of buf_[0]
  int64_t shareStart_ = -1, shareEnd_ = -1;
  bool started_ = true, eof_ = false, last_ = false;
  size_t scan_ = 0;      // next byte to scan
  size_t endScan_ = 0;   // bytes searched for the share's end
  size_t lastCut_ = 0;   // where the last game found starts (0: none)
  int64_t cuts_ = 0;     // games starting after buf_[0] up to lastCut_
  int64_t gamesInLast_ = 0;
  // The scanner's state: comment and variation depth, tag line, movetext.
  int brace_ = 0, paren_ = 0;
  bool lineComment_ = false, tag_ = false, movetext_ = false;
  char before_ = '\n';   // the byte before buf_[0]
};

// Parses the games of a batch with the engine's PGN reader.
class GameParser {
 public:
  GameParser();
  ~GameParser();
  // `last`: the batch ends the file (else comments at its end lead to the next game).
  void Start(const std::string& text, int64_t firstGame, const std::string& file, bool last);
  GameStatus Next(ParsedGame& game);
  const std::string& Error() const { return error_; }
  int64_t GameNumber() const { return number_; }

 private:
  std::unique_ptr<InputFile> in_;
  std::unique_ptr<GameRecord> record_;
  std::string file_, error_;
  int64_t number_ = 0;
  bool last_ = false;
};
