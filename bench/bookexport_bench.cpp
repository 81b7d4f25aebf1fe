// "bookexport" speed per database position: builds the databases and the
// book from a seeded lichess-style collection (lichess_gen, then pgn2pos,
// LC_ALL=C sort, dbcreate and bookcreate, as make-book does), then runs
// "zelmot bookexport" several times, alternating with a second engine when
// one is given, and prints the medians of CPU and wall time per position
// (the records at ply 60 or below, which are the ones exported).
//
//   bookexport_bench [--games N] [--seed S] [--runs R] [--cores C] [--dir DIR] [--other ENGINE]
//
// --games N (default 20000) and --seed S (1) name the collection; --dir DIR
// keeps the built files there (reused when DIR already holds a book);
// --cores C pins each run to the first C cores this process may use;
// --other ENGINE is a second zelmot to compare with (its file must be the
// same). The programs are taken from this benchmark's folder.
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Run {
  double wall;
  double cpu;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string SelfFolder() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return ".";
  self[n] = 0;
  return Folder(self);
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool Shell(const std::string& command) {
  std::fflush(stdout);
  return std::system(command.c_str()) == 0;
}

// The first `cores` cores this process may use, for a child to pin itself to.
cpu_set_t FirstCores(int cores) {
  cpu_set_t allowed, chosen;
  CPU_ZERO(&chosen);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return chosen;
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cores; ++c)
    if (CPU_ISSET(c, &allowed)) {
      CPU_SET(c, &chosen);
      ++taken;
    }
  return chosen;
}

// One "ENGINE bookexport OUT" in dir, pinned when cores > 0.
Run ExportOnce(const std::string& engine, const std::string& dir, const std::string& out, int cores) {
  std::fflush(stdout);
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (cores > 0) {
      cpu_set_t set = FirstCores(cores);
      sched_setaffinity(0, sizeof set, &set);
    }
    if (chdir(dir.c_str()) != 0 || !std::freopen("/dev/null", "w", stdout)) _exit(3);
    execl(engine.c_str(), engine.c_str(), "bookexport", out.c_str(), static_cast<char*>(nullptr));
    _exit(4);
  }
  int status = 0;
  struct rusage usage;
  wait4(pid, &status, 0, &usage);
  const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::printf("%s bookexport failed\n", engine.c_str());
    std::exit(1);
  }
  return {Now() - start, cpu};
}

// Records at ply 60 or below in both databases: the positions exported.
uint64_t ExportedPositions(const std::string& dir) {
  uint64_t count = 0;
  for (const char* name : {"/white.db", "/black.db"}) {
    std::FILE* f = std::fopen((dir + name).c_str(), "rb");
    if (!f) continue;
    unsigned char record[54];
    while (std::fread(record, 1, sizeof record, f) == sizeof record) count += (record[41] & 127) <= 60;
    std::fclose(f);
  }
  return count;
}

bool BuildBook(const std::string& self, const std::string& dir, long games, long seed) {
  const std::string zelmot = "'" + self + "/zelmot'";
  const std::string cd = "cd '" + dir + "' && ";
  std::printf("building the databases and the book of %ld games (seed %ld) in %s\n", games, seed,
              dir.c_str());
  return Shell(cd + "'" + self + "/lichess_gen' --games " + std::to_string(games) + " --seed " +
               std::to_string(seed) + " > games.pgn") &&
         Shell(cd + zelmot + " pgn2pos games.pgn > /dev/null") &&
         Shell(cd + "for d in 0 1 2 3 4 5 6 7 8 9 A B C D E F; do LC_ALL=C sort $d.pos; done > all.pos") &&
         Shell(cd + zelmot +
               " dbcreate all.pos x > /dev/null && mv x_white.db white.db && mv x_black.db black.db") &&
         Shell(cd + zelmot + " bookcreate > /dev/null") && Shell(cd + "rm -f games.pgn all.pos [0-9A-F].pos");
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: bookexport_bench [--games N] [--seed S] [--runs R] [--cores C] [--dir DIR] "
               "[--other ENGINE]\n");
  std::exit(2);
}

}   // namespace

int main(int argc, char** argv) {
  long games = 20000, seed = 1, runs = 5, cores = 0;
  std::string dir, other;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    const char* v = argv[++i];
    if (a == "--games") games = std::atol(v);
    else if (a == "--seed") seed = std::atol(v);
    else if (a == "--runs") runs = std::max(1L, std::atol(v));
    else if (a == "--cores") cores = std::atol(v);
    else if (a == "--dir") dir = v;
    else if (a == "--other") other = v;
    else Usage();
  }
  const std::string self = SelfFolder();
  bool scratch = false;
  if (dir.empty()) {
    char pattern[] = "/tmp/zelmot-bookexport-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    dir = pattern;
    scratch = true;
  } else if (!Exists(dir) && mkdir(dir.c_str(), 0755) != 0) {
    return 1;
  }
  if (!Exists(dir + "/bookwtm.zbk") && !BuildBook(self, dir, games, seed)) return 1;
  const uint64_t positions = ExportedPositions(dir);
  std::printf("%llu positions at ply 60 or below; %ld runs each%s\n", (unsigned long long)positions, runs,
              cores > 0 ? (", pinned to " + std::to_string(cores) + " core(s)").c_str() : "");

  std::vector<std::string> engines = {self + "/zelmot"};
  if (!other.empty()) engines.push_back(other);
  std::vector<std::vector<double>> wall(engines.size()), cpu(engines.size());
  for (long r = 0; r < runs; ++r)
    for (size_t e = 0; e < engines.size(); ++e) {
      const Run run = ExportOnce(engines[e], dir, "out" + std::to_string(e) + ".bin", int(cores));
      wall[e].push_back(run.wall);
      cpu[e].push_back(run.cpu);
    }
  for (size_t e = 0; e < engines.size(); ++e)
    std::printf("%-40s median %.3f us CPU and %.3f us wall per position (%.2f s CPU, %.2f s wall)\n",
                engines[e].c_str(), Median(cpu[e]) * 1e6 / double(positions),
                Median(wall[e]) * 1e6 / double(positions), Median(cpu[e]), Median(wall[e]));
  if (engines.size() == 2) {
    std::printf("CPU per position: %.1f times less than the other engine; files %s\n",
                Median(cpu[1]) / Median(cpu[0]),
                Shell("cmp -s '" + dir + "/out0.bin' '" + dir + "/out1.bin'") ? "identical" : "DIFFER");
  }
  if (scratch) Shell("rm -rf '" + dir + "'");
  return 0;
}
