// The progress line of the collection readers (see progress.h).
#include "system/progress.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "system/system.h"

namespace {
// The lock covers both the stderr write and the log write, so one progress line reaches each
// without another thread's line in between.
std::mutex drawing;   // the builder's threads share stderr and the log
}

void ProgressLine::Start(const char* name, bool on) {
  std::snprintf(name_, sizeof name_, "%s", name);
  on_ = on;
  // A line is only redrawn in place when progress is on and stderr is a terminal; otherwise each
  // shown update is a separate line.
  tty_ = on && isatty(STDERR_FILENO);
  lineOpen_ = shownAny_ = false;
  // FirstShownMs counts from started_, so no update is drawn during the first two seconds of a
  // run.
  started_ = lastShown_ = NowMs();
}

void ProgressLine::Show(int64_t bytesDone, int64_t bytesTotal, int64_t games, bool last) {
  if (!on_) return;
  const int64_t now = NowMs();
  // Updates are throttled except the last: after 2 s, a terminal redraws at most every 250 ms and
  // other output at most every 5 s.
  if (!last && (now - started_ < FirstShownMs || now - lastShown_ < (tty_ ? TerminalEveryMs : LogEveryMs)))
    return;
  lastShown_ = now;
  shownAny_ = true;
  const double seconds = double(now - started_) / 1000.0;
  const double rate = seconds > 0 ? double(games) / seconds : 0;
  char tail[200], text[520];
  if (bytesTotal > 0) {
    const double part = double(bytesDone) / double(bytesTotal);
    // Remaining time scales elapsed time by the unread share. For example, 30 s at 25% gives 30 ×
    // 0.75 / 0.25 = 90 s, printed as 1:30.
    const double left = part > 0 ? seconds * (1 - part) / part : 0;
    std::snprintf(tail, sizeof tail, " of %.1f MB (%.0f%%), %lld games, %.0f games/s, %d:%02d left",
                  double(bytesTotal) / 1e6, 100 * part, static_cast<long long>(games), rate, int(left) / 60,
                  int(left) % 60);
  } else {
    std::snprintf(tail, sizeof tail, ", %lld games, %.0f games/s, %.1f MB/s", static_cast<long long>(games),
                  rate, seconds > 0 ? double(bytesDone) / 1e6 / seconds : 0);
  }
  std::snprintf(text, sizeof text, "reading %.300s: %.1f MB%s", name_, double(bytesDone) / 1e6, tail);
  std::lock_guard<std::mutex> lock(drawing);
  if (tty_) {
    // "\r" returns to the line start and "\033[K" clears what a longer previous text left. Only
    // the last line ends with a newline.
    std::fprintf(stderr, "\r%s\033[K%s", text, last ? "\n" : "");
    lineOpen_ = !last;
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
  engineLog << text << '\n';
  engineLog.flush();
}

void ProgressLine::Finish(int64_t bytesDone, int64_t bytesTotal, int64_t games) {
  // Off a terminal, a run that reached FirstShownMs gets its final line even if no throttled
  // update was printed.
  if (on_ && (lineOpen_ || (!tty_ && NowMs() - started_ >= FirstShownMs)))
    Show(bytesDone, bytesTotal, games, true);
  lineOpen_ = false;
}

void ProgressLine::Interrupt() {
  if (!lineOpen_) return;
  std::fputc('\n', stderr);
  lineOpen_ = false;
}
