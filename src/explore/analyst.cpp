// The explorer's engine: a UCI child process of this same program, its
// lines parsed by a reader thread and handed to the streams of the position
// it analyses. One analysis runs at a time: a stream for another position
// stops it (the streams of the old one end) and starts the new one.
#include "explore/analyst.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace {

constexpr int StartTimeoutMs = 10000;
constexpr int QuitTimeoutMs = 2000;

// Splits the child's output into lines.
struct LineReader {
  int fd = -1;
  std::string buffer;
  // The next line; false at end of output or after timeoutMs (-1: none).
  bool Next(std::string& line, int timeoutMs) {
    for (;;) {
      const size_t end = buffer.find('\n');
      if (end != std::string::npos) {
        line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      char chunk[4096];
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer.append(chunk, size_t(n));
    }
  }
};

LineReader childOutput;

// The engine's folders are named after the explorer's process, so that one
// left by an explorer that was killed can be told from a running one's.
constexpr const char* TempRoot = "/tmp";
constexpr const char* FolderPrefix = "zelmot-explore-";

// The process named in a folder's name after the prefix ("<pid>-XXXXXX"), or 0.
pid_t FolderOwner(const char* name) {
  const size_t prefix = std::strlen(FolderPrefix);
  if (std::strncmp(name, FolderPrefix, prefix) != 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(name + prefix, &end, 10);
  return pid > 0 && *end == '-' && end != name + prefix ? pid_t(pid) : 0;
}

// Empties and removes one folder of ours (no links followed, nothing below
// a subfolder touched: such a folder stays).
void RemoveFolder(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  DIR* dir = fstat(fd, &st) == 0 && st.st_uid == geteuid() ? fdopendir(fd) : nullptr;
  if (!dir) {
    close(fd);
    return;
  }
  while (const dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) unlinkat(fd, entry->d_name, 0);
  closedir(dir);
  unlinkat(parent, name, AT_REMOVEDIR);
}

// Whether a process is gone: no such process, or one that ended and waits
// for its parent (a killed explorer may stay so for a while).
bool ProcessGone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  const char* state = read ? std::strrchr(line, ')') : nullptr;
  return state && state[1] == ' ' && state[2] == 'Z';
}

// The folders of explorers that are gone.
void RemoveStaleFolders() {
  DIR* root = opendir(TempRoot);
  if (!root) return;
  while (const dirent* entry = readdir(root)) {
    const pid_t owner = FolderOwner(entry->d_name);
    if (owner && owner != getpid() && ProcessGone(owner)) RemoveFolder(dirfd(root), entry->d_name);
  }
  closedir(root);
}

}   // namespace

bool ParseAnalysisLine(const std::string& text, AnalysisLine& line) {
  std::istringstream in(text);
  std::string word;
  if (!(in >> word) || word != "info") return false;
  line = AnalysisLine{};
  bool scored = false;
  while (in >> word) {
    if (word == "depth") {
      in >> line.depth;
    } else if (word == "multipv") {
      in >> line.multipv;
    } else if (word == "score") {
      std::string kind;
      in >> kind >> line.score;
      line.mate = kind == "mate";
      scored = kind == "cp" || kind == "mate";
    } else if (word == "lowerbound" || word == "upperbound") {
      return false;
    } else if (word == "pv") {
      while (in >> word) line.pv.push_back(word);
    }
  }
  return scored && !line.pv.empty() && line.depth > 0 && line.multipv >= 1 &&
         line.multipv <= MaxAnalysisLines;
}

bool Analyst::Start(const std::string& binary, std::string& error) {
  RemoveStaleFolders();
  std::string name = std::string(TempRoot) + "/" + FolderPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (!mkdtemp(name.data())) {
    error = std::string("no folder for the engine: ") + std::strerror(errno);
    return false;
  }
  folder_ = name;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) {
    error = std::string("no pipe for the engine: ") + std::strerror(errno);
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // Interrupts are the explorer's to take: the child ends when its input does.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGINT, SIG_IGN);
    if (chdir(folder_.c_str())) _exit(127);
    execl(binary.c_str(), "zelmot", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (pid_ < 0) {
    error = std::string("cannot start the engine: ") + std::strerror(errno);
    return false;
  }
  childOutput.fd = fromChild_;
  Send("uci\n");
  std::string line;
  while (childOutput.Next(line, StartTimeoutMs))
    if (line == "uciok") {
      reader_ = std::thread([this] { ReadChild(); });
      ticker_ = std::thread([this] { Tick(); });
      return true;
    }
  error = "the engine " + binary + " did not answer \"uci\"";
  Stop();
  return false;
}

void Analyst::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (quitting_ && pid_ < 0) return;
    quitting_ = true;
    // Closed under the lock: no stream may write to it afterwards.
    if (toChild_ >= 0) {
      Send("stop\nquit\n");
      close(toChild_);
      toChild_ = -1;
    }
  }
  stopped_.notify_all();
  if (pid_ > 0) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(QuitTimeoutMs);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (ticker_.joinable()) ticker_.join();
  if (fromChild_ >= 0) close(fromChild_);
  fromChild_ = -1;
  if (!folder_.empty()) {
    unlink((folder_ + "/Zelmot.log").c_str());
    rmdir(folder_.c_str());
    folder_.clear();
  }
}

void Analyst::Send(const std::string& text) {
  size_t done = 0;
  while (toChild_ >= 0 && done < text.size()) {
    const ssize_t n = write(toChild_, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

bool Analyst::Wanted(const Job& job) const {
  for (const auto& [id, s] : streams_)
    if (!s.done && Job{s.fen, s.lines} == job) return true;
  return false;
}

void Analyst::StartWanted() {
  Send("setoption name MultiPV value " + std::to_string(wanted_.lines) + "\nposition fen " + wanted_.fen +
       "\ngo depth " + std::to_string(AnalysisDepthCap) + " movetime " + std::to_string(AnalysisTimeCapMs) +
       "\n");
  current_ = wanted_;
  wanted_ = Job{};
  running_ = true;
  stopSent_ = false;
  latest_.clear();
}

void Analyst::EndStreams(const Job& job) {
  for (auto& [id, s] : streams_)
    if (Job{s.fen, s.lines} == job) s.done = true;
}

int Analyst::Open(const std::string& fen, int lines, std::function<void()> wake) {
  std::vector<std::function<void()>> wakes;
  int id;
  {
    std::lock_guard<std::mutex> hold(lock_);
    id = nextId_++;
    const Job job{fen, lines};
    Stream& stream = streams_[id];
    stream = Stream{fen, lines, {}, quitting_, std::move(wake)};
    if (quitting_) return id;
    if (running_ && !stopSent_ && job == current_) {
      // Joins the running analysis: what it has shown so far first.
      for (const auto& [k, line] : latest_) stream.queue.push_back(line);
      return id;
    }
    // Another position takes the engine: the streams of the others end.
    for (auto& [other, s] : streams_)
      if (!s.done && !(Job{s.fen, s.lines} == job)) {
        s.done = true;
        wakes.push_back(s.wake);
      }
    wanted_ = job;
    if (!running_) StartWanted();
    else if (!stopSent_) Send("stop\n"), stopSent_ = true;
  }
  for (auto& w : wakes) w();
  return id;
}

void Analyst::Close(int id) {
  std::lock_guard<std::mutex> hold(lock_);
  streams_.erase(id);
  if (!Wanted(wanted_)) wanted_ = Job{};
  // Nobody watches any more: the engine rests.
  if (running_ && !stopSent_ && !Wanted(current_)) {
    Send("stop\n");
    stopSent_ = true;
  }
}

void Analyst::Take(int id, std::vector<AnalysisLine>& lines, bool& done) {
  std::lock_guard<std::mutex> hold(lock_);
  lines.clear();
  auto it = streams_.find(id);
  if (it == streams_.end()) {
    done = true;
    return;
  }
  lines.swap(it->second.queue);
  done = it->second.done;
}

void Analyst::ReadChild() {
  std::string text;
  for (;;) {
    const bool got = childOutput.Next(text, -1);
    std::vector<std::function<void()>> wakes;
    {
      std::lock_guard<std::mutex> hold(lock_);
      AnalysisLine line;
      if (!got) {
        // The engine is gone: every stream ends.
        running_ = false;
        for (auto& [id, s] : streams_) s.done = true, wakes.push_back(s.wake);
      } else if (ParseAnalysisLine(text, line)) {
        if (running_ && line.multipv <= current_.lines) {
          latest_[line.multipv] = line;
          for (auto& [id, s] : streams_)
            if (!s.done && Job{s.fen, s.lines} == current_) s.queue.push_back(line), wakes.push_back(s.wake);
        }
      } else if (text.rfind("bestmove", 0) == 0) {
        running_ = false;
        if (!quitting_ && Wanted(wanted_)) {
          StartWanted();
        } else {
          for (auto& [id, s] : streams_)
            if (!s.done && Job{s.fen, s.lines} == current_) s.done = true, wakes.push_back(s.wake);
          wanted_ = Job{};
        }
      }
    }
    for (auto& w : wakes) w();
    if (!got) return;
  }
}

void Analyst::Tick() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!quitting_) {
    stopped_.wait_for(hold, std::chrono::seconds(1));
    if (quitting_ || !ticking_) continue;
    std::vector<std::function<void()>> wakes;
    for (auto& [id, s] : streams_) wakes.push_back(s.wake);
    hold.unlock();
    for (auto& w : wakes) w();
    hold.lock();
  }
}
