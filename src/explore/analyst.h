// The explorer's engine: this program started again as a UCI child process,
// one per explorer, whose analysis every client of the same position shares.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Most lines one analysis shows, and the caps that end it, so that a page
// left open cannot keep a core busy for ever.
constexpr int MaxAnalysisLines = 5;
constexpr int AnalysisDepthCap = 30;
constexpr int64_t AnalysisTimeCapMs = 60000;

// One info line of the child: a line of the analysis, its moves in UCI.
struct AnalysisLine {
  int depth = 0;
  int multipv = 1;
  bool mate = false;
  int score = 0;
  std::vector<std::string> pv;
};

// Reads "info ... multipv K score cp|mate N ... pv ..." (bounds and lines
// without a pv are no result); false for any other line.
bool ParseAnalysisLine(const std::string& text, AnalysisLine& line);

class Analyst {
 public:
  // Starts `binary` in a folder of its own (its log stays there) and waits
  // for "uciok"; false with a message when it does not answer.
  bool Start(const std::string& binary, std::string& error);
  // Ends the child and the threads.
  void Stop();
  // A stream of the analysis of a position (a full FEN) with that many
  // lines. `wake` is called from other threads when the stream has news.
  int Open(const std::string& fen, int lines, std::function<void()> wake);
  void Close(int id);
  // Takes what arrived for a stream; done is set when its analysis ended
  // (a cap, or another position took the engine).
  void Take(int id, std::vector<AnalysisLine>& lines, bool& done);
  // Wakes every stream about once a second, so that they can show they
  // are alive and notice a client that went away.
  void SetTicker(bool on) { ticking_ = on; }

 private:
  struct Stream {
    std::string fen;
    int lines = 1;
    std::vector<AnalysisLine> queue;
    bool done = false;
    std::function<void()> wake;
  };
  struct Job {
    std::string fen;
    int lines = 0;
    bool operator==(const Job& o) const { return fen == o.fen && lines == o.lines; }
  };

  void Send(const std::string& text);
  void StartWanted();
  void EndStreams(const Job& job);
  void ReadChild();
  void Tick();
  bool Wanted(const Job& job) const;

  std::mutex lock_;
  std::condition_variable stopped_;
  std::map<int, Stream> streams_;
  int nextId_ = 1;
  Job current_, wanted_;
  bool running_ = false, stopSent_ = false;
  std::map<int, AnalysisLine> latest_;   // the current analysis's last line by multipv
  int pid_ = -1, toChild_ = -1, fromChild_ = -1;
  std::string folder_;
  std::thread reader_, ticker_;
  bool quitting_ = false;
  bool ticking_ = true;
};
