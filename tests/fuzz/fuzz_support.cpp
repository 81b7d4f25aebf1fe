// Scratch folder, file confinement and position checks for the fuzz targets.
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/driver.h"
#include "notation/notation.h"

// Rights of later Landlock versions, for older kernel headers.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace {

char scratchDir[64];

void RemoveScratchDir() {
  if (!scratchDir[0]) return;
  CleanScratchDir();
  rmdir(scratchDir);
}

// Landlock through raw system calls: the C library has no wrappers.
int CreateRuleset(const landlock_ruleset_attr* attr, size_t size, uint32_t flags) {
  return int(syscall(SYS_landlock_create_ruleset, attr, size, flags));
}

void AllowPath(int ruleset, const char* path, uint64_t access) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    // Rules on a file may only carry the rights that apply to files.
    if (!S_ISDIR(st.st_mode))
      access &= LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE;
    landlock_path_beneath_attr rule{access, fd};
    syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0);
  }
  close(fd);
}

// The folder an argument names: the argument itself when it is a folder,
// else its parent (an artifact prefix or a file).
std::string FolderOf(const char* arg) {
  struct stat st;
  if (stat(arg, &st) == 0 && S_ISDIR(st.st_mode)) return arg;
  std::string s(arg);
  size_t slash = s.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : s.substr(0, slash);
}

}   // namespace

void FuzzFail(const char* what) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\n  position: %s\n", what, CurrentFen().c_str());
  std::abort();
}

void QuietOutput() {
  std::fflush(stdout);
  int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
  engineLog.close();
  engineLog.open("/dev/null");
}

namespace {

std::string Absolute(const std::string& start, const char* path) {
  return path[0] == '/' ? path : start + "/" + path;
}

// The rewritten arguments stay reachable for the life of the process.
char** arguments;

void AbsolutizeArguments(int* argc, char*** argv) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return;
  const std::string start = cwd;
  char** args = arguments = static_cast<char**>(std::calloc(*argc + 2, sizeof(char*)));
  bool havePrefix = false;
  int n = 0;
  for (int i = 0; i < *argc; ++i) {
    const char* a = (*argv)[i];
    if (i > 0 && a[0] != '-') {
      args[n++] = strdup(Absolute(start, a).c_str());
    } else if (!std::strncmp(a, "-artifact_prefix=", 17) || !std::strncmp(a, "-exact_artifact_path=", 21)) {
      havePrefix = true;
      const char* eq = std::strchr(a, '=') + 1;
      std::string flag(a, eq);
      args[n++] = strdup((flag + Absolute(start, eq)).c_str());
    } else {
      args[n++] = (*argv)[i];
    }
  }
  if (!havePrefix) args[n++] = strdup(("-artifact_prefix=" + start + "/").c_str());
  args[n] = nullptr;
  *argc = n;
  *argv = args;
}

}   // namespace

const char* EnterScratchDir(int* argc, char*** argv) {
  if (scratchDir[0]) return scratchDir;
  if (argc && argv) AbsolutizeArguments(argc, argv);
  std::strcpy(scratchDir, "/tmp/zelmot-fuzz-XXXXXX");
  if (!mkdtemp(scratchDir) || chdir(scratchDir) != 0) {
    std::perror("scratch folder");
    std::exit(1);
  }
  std::atexit(RemoveScratchDir);
  return scratchDir;
}

void CleanScratchDir(bool (*keep)(const char* name)) {
  DIR* d = opendir(scratchDir);
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    if (keep && keep(e->d_name)) continue;
    std::string path = std::string(scratchDir) + "/" + e->d_name;
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
  }
  closedir(d);
}

void WriteFileBytes(const char* name, const void* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (!f) FuzzFail("cannot write a scratch file");
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

std::string ReadFileBytes(const char* name) {
  std::string s;
  FILE* f = std::fopen(name, "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

bool ConfineFiles(int argc, char** argv) {
  int abi = CreateRuleset(nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) return false;
  const uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
  uint64_t write = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                   LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                   LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SOCK |
                   LANDLOCK_ACCESS_FS_MAKE_FIFO | LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
  if (abi >= 2) write |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) write |= LANDLOCK_ACCESS_FS_TRUNCATE;
  landlock_ruleset_attr attr{};
  attr.handled_access_fs = read | write;
  int ruleset = CreateRuleset(&attr, sizeof attr, 0);
  if (ruleset < 0) return false;

  // The system's libraries and programs (the sanitizers' symbolizer), and
  // this process's own /proc entries, read-only.
  for (const char* p : {"/usr", "/lib", "/lib64", "/lib32", "/bin", "/sbin", "/etc"})
    AllowPath(ruleset, p, read);
  char self[64];
  std::snprintf(self, sizeof self, "/proc/%d", int(getpid()));
  AllowPath(ruleset, self, read);
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = 0;
    AllowPath(ruleset, FolderOf(exe).c_str(), read);
  }
  AllowPath(ruleset, "/dev/null", read | write);
  AllowPath(ruleset, "/dev/urandom", read);

  // Where the engine may write, and where libFuzzer keeps its inputs and
  // crash files: the working folder it started in, the corpus folders and
  // the artifact folder named on its command line.
  AllowPath(ruleset, scratchDir, read | write);
  const char* start = std::getenv("PWD");
  if (start) AllowPath(ruleset, start, read | write);
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '-') {
      const char* eq = std::strchr(a, '=');
      if (!eq || (std::strncmp(a, "-artifact_prefix=", 17) && std::strncmp(a, "-exact_artifact_path=", 21)))
        continue;
      a = eq + 1;
    }
    struct stat st;
    if (a != argv[i] || (stat(a, &st) == 0 && S_ISDIR(st.st_mode)))
      AllowPath(ruleset, FolderOf(a).c_str(), read | write);
    else AllowPath(ruleset, a, read);   // an input file run on its own
  }

  bool ok =
      prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_landlock_restrict_self, ruleset, 0) == 0;
  close(ruleset);
  return ok;
}

void TakeSnapshot(PositionSnapshot& s) {
  std::memcpy(&s.position, &pos, sizeof pos);
  s.side = sideToMove;
  s.depth = HistoryDepth();
}

bool SameAsSnapshot(const PositionSnapshot& s) {
  if (s.side != sideToMove || s.depth != HistoryDepth()) return false;
  // Entries above the top are scratch space of the move functions, and the
  // top entry's move is the last one made from it, taken back or not.
  size_t used = offsetof(Position, history) + s.depth * sizeof(HistoryEntry);
  const HistoryEntry& a = s.position.history[s.depth];
  const HistoryEntry& b = pos.history[s.depth];
  return !std::memcmp(&s.position, &pos, used) && a.key == b.key && a.fifty == b.fifty;
}

void CheckPositionConsistent() {
  const char* failure = "";
  FUZZ_CHECK(PositionIsConsistent(&failure), failure);
}

std::string CurrentFen() {
  // The mailbox may be damaged when a check fails: print codes as they are.
  for (int s = 0; s < 64; ++s)
    if (pos.board[s] > BKing) return "(bad mailbox)";
  char buffer[100];
  WriteFen(buffer);
  return buffer;
}

void InitEngineOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  InitTables();
  currentRecord = plyRecords;
  ReadFen(StartFen);
}
