// Test support: the real engine binary driven through pipes, the way a GUI
// drives it, and a session that handshakes in either protocol and at its end
// quits, expects exit status 0 and removes its folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Instrumented builds (sanitizers, or a Debug build checking the whole
// position after every move) search several times slower: time limits in
// the tests stretch by this much.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
constexpr long long TimeScale = 10;
#else
constexpr long long TimeScale = 1;
#endif
// Longest wait for an answer the engine gives while it searches: its input
// poll comes about every millisecond or two.
constexpr long long AnswerLimitMs = 150 * TimeScale;

struct EngineProcess {
  pid_t pid = -1;
  int toEngine = -1, fromEngine = -1;
  std::string dir, output;
  bool ownsDir = false;   // a fresh folder, removed with the process

  // Starts the engine in a fresh folder (or `folder` when given).
  explicit EngineProcess(const std::string& folder = "") {
    signal(SIGPIPE, SIG_IGN);
    if (folder.empty()) {
      char name[] = "/tmp/zelmot-e2e-XXXXXX";
      if (!mkdtemp(name)) std::abort();
      dir = name;
      ownsDir = true;
    } else {
      dir = folder;
    }
    int in[2], out[2];
    if (pipe(in) || pipe(out)) std::abort();
    pid = fork();
    if (pid == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      if (chdir(dir.c_str())) _exit(127);
      execl(ZELMOT_BINARY, "zelmot", (char*)nullptr);
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    toEngine = in[1];
    fromEngine = out[0];
  }

  ~EngineProcess() {
    if (toEngine >= 0) close(toEngine);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fromEngine >= 0) close(fromEngine);
    if (ownsDir && std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::perror("rm");
  }
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  static long long Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

  void Send(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(toEngine, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += size_t(n);
    }
  }

  void CloseInput() {
    close(toEngine);
    toEngine = -1;
  }

  // Reads output until `marker` has appeared (after `from`), or the timeout.
  bool WaitFor(const std::string& marker, int timeoutMs = 10000, size_t from = 0) {
    long long end = Now() + timeoutMs;
    while (output.find(marker, from) == std::string::npos) {
      long long left = end - Now();
      if (left <= 0) return false;
      pollfd p{fromEngine, POLLIN, 0};
      if (poll(&p, 1, int(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fromEngine, buf, sizeof buf);
      if (n <= 0) return output.find(marker, from) != std::string::npos;
      output.append(buf, size_t(n));
    }
    return true;
  }

  // Reads everything until the engine closes its output; returns its exit status.
  int Finish(int timeoutMs = 20000) {
    if (toEngine >= 0) CloseInput();
    WaitFor("\x01never\x01", timeoutMs);
    int status = -1;
    long long end = Now() + timeoutMs;
    while (Now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(10000);
    }
    return -1;
  }

  void Handshake() {
    Send("xboard\nprotover 2\naccepted done\naccepted setboard\n");
    WaitFor("feature done=1\n");
  }

  std::string Log() const {
    std::ifstream in(dir + "/Zelmot.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

enum class Protocol { Xboard, Uci };

// An engine started in a fresh folder and handshaken in one protocol (up to
// "feature done=1" or "uciok"). Unless the test ended it itself, the session
// sends "quit" when it goes and expects exit status 0.
struct EngineSession : EngineProcess {
  explicit EngineSession(Protocol protocol = Protocol::Xboard, const std::string& folder = "")
      : EngineProcess(folder) {
    if (protocol == Protocol::Xboard) {
      Handshake();
      EXPECT_NE(output.find("feature done=1\n"), std::string::npos) << output;
    } else {
      Send("uci\n");
      EXPECT_TRUE(WaitFor("uciok\n")) << output;
    }
  }
  ~EngineSession() {
    if (pid <= 0) return;
    Send("quit\n");
    EXPECT_EQ(Finish(), 0) << output;
  }
};
