// The one progress line of the tools that read collections: bytes read of
// the whole (when known), games, their rate and the time left, redrawn in
// place on a terminal and written as a line every few seconds otherwise.
#pragma once

#include <cstdint>

class ProgressLine {
 public:
  // `name`: the input as the messages name it. Off draws nothing.
  void Start(const char* name, bool on);
  // Draws when due: a run shorter than FirstShownMs shows nothing.
  void Update(int64_t bytesDone, int64_t bytesTotal, int64_t games) {
    Show(bytesDone, bytesTotal, games, false);
  }
  // The last line, when any was shown (or, off a terminal, when due).
  void Finish(int64_t bytesDone, int64_t bytesTotal, int64_t games);
  // Ends a line drawn in place before another message is written.
  void Interrupt();

  static constexpr int64_t FirstShownMs = 2000;   // a short run shows no progress at all
  static constexpr int64_t TerminalEveryMs = 250;
  static constexpr int64_t LogEveryMs = 5000;

 private:
  void Show(int64_t bytesDone, int64_t bytesTotal, int64_t games, bool last);
  char name_[256] = "";
  bool on_ = false, tty_ = false, lineOpen_ = false, shownAny_ = false;
  int64_t started_ = 0, lastShown_ = 0;
};
