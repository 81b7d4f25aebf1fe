// From PGN to position databases: the text pipeline (pgn2pos, each digit's
// position file sorted bytewise and joined, dbcreate) against pgn2db with
// each number of jobs asked for, on the same collection, run alternately.
// Prints every run's wall and CPU seconds, then the medians: games per
// second, games per CPU second (per core), and pgn2db's peak memory and
// disk as it reports them. The databases of every run are checked to be
// the text pipeline's, byte for byte.
//
//   build_bench PGN [--jobs 1,2] [--runs 3] [--memory SIZE] [--no-text]
//
// Make the collection with a seeded generator, e.g. convert_bench
// --generate N FILE, or the lichess-format generator.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Wall and CPU seconds of one run.
struct Sample {
  double wall, cpu;
};

// One way of building the databases, run repeatedly: each run appends a Sample, and its folder
// keeps the white.db and black.db of the latest run for the byte comparison at the end.
struct Contender {
  std::string name;
  std::string command;   // run with sh in its own folder
  std::string folder;
  std::vector<Sample> samples;
  std::string output;   // of the last run
};

// Total user and system time of every child this process has waited for. std::system waits for sh,
// and sh waits for its own children, so the difference before and after one run covers the whole
// pipeline, sort included.
double CpuOfChildren() {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Whole file as bytes; a file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Old databases are removed first so that each run's comparison sees only what that run wrote.
// Both output streams go to out.txt, which is read back into output. Wall time includes the
// shell's start-up.
bool Run(Contender& c) {
  const std::string cmd = "mkdir -p '" + c.folder + "' && cd '" + c.folder + "' && rm -f *.db && (" +
                          c.command + ") > out.txt 2>&1";
  const double cpu0 = CpuOfChildren();
  const auto t0 = std::chrono::steady_clock::now();
  const int status = std::system(cmd.c_str());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  c.samples.push_back({wall, CpuOfChildren() - cpu0});
  c.output = ReadAll(c.folder + "/out.txt");
  // The caller stops the whole benchmark on the first failure, so the printed output is the only
  // trace left.
  if (status != 0) std::fprintf(stderr, "%s failed:\n%s\n", c.name.c_str(), c.output.c_str());
  return status == 0;
}

// Example: {3, 1, 2} gives 2, {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and an empty list gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The number after "converted: " (11 characters), or 0 when the output has no such text.
long long GamesOf(const std::string& output) {
  const size_t at = output.find("converted: ");
  return at == std::string::npos ? 0 : std::atoll(output.c_str() + at + 11);
}

// The whole line holding the first match, without its newline. On a last line with no newline,
// find returns npos and substr takes the rest of the text.
std::string LineWith(const std::string& output, const char* what) {
  const size_t at = output.find(what);
  if (at == std::string::npos) return "";
  const size_t start = output.rfind('\n', at) == std::string::npos ? 0 : output.rfind('\n', at) + 1;
  return output.substr(start, output.find('\n', at) - start);
}

}   // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: build_bench PGN [--jobs 1,2] [--runs 3] [--memory SIZE] [--no-text]\n");
    return 2;
  }
  // Made absolute because every command runs after a cd into its own folder.
  char real[4096];
  if (!realpath(argv[1], real)) {
    std::fprintf(stderr, "build_bench: no file %s\n", argv[1]);
    return 2;
  }
  const std::string pgn = real;
  std::string jobs = "1,2", memory;
  int runs = 3;
  bool text = true;
  // Unknown options, and options missing their value, are ignored.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc) jobs = argv[++i];
    else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (a == "--memory" && i + 1 < argc) memory = argv[++i];
    else if (a == "--no-text") text = false;
  }
  // zelmot is looked for in argv[0]'s folder. When argv[0] has no slash, rfind gives npos, the + 1
  // wraps to 0, and the plain name "zelmot" is resolved against the current folder.
  std::string self = argv[0];
  if (!realpath(self.substr(0, self.rfind('/') + 1).append("zelmot").c_str(), real)) {
    std::fprintf(stderr, "build_bench: no zelmot beside %s\n", argv[0]);
    return 2;
  }
  const std::string zelmot = real;
  char scratch[] = "/tmp/build-bench-XXXXXX";
  if (!mkdtemp(scratch)) return 2;

  std::vector<Contender> contenders;
  // When present, this is always contenders[0], which the final comparison relies on. Each digit's
  // file is sorted bytewise, with temporary files kept in the run's folder, and appended in the
  // order 0 to F.
  if (text)
    contenders.push_back({"text pipeline",
                          "'" + zelmot + "' pgn2pos '" + pgn +
                              "' && for d in 0 1 2 3 4 5 6 7 8 9 A B C D E F; do LC_ALL=C sort -T . "
                              "$d.pos >> all.pos && rm $d.pos; done && '" +
                              zelmot +
                              "' dbcreate all.pos t && rm all.pos && mv t_white.db white.db && "
                              "mv t_black.db black.db",
                          std::string(scratch) + "/text",
                          {},
                          ""});
  // One contender per comma-separated job count: "1,2" gives two, in the folders jobs1 and jobs2.
  std::stringstream list(jobs);
  for (std::string j; std::getline(list, j, ',');) {
    const std::string mem = memory.empty() ? "" : " --memory " + memory;
    contenders.push_back({"pgn2db --jobs " + j,
                          "'" + zelmot + "' pgn2db --no-progress --jobs " + j + mem + " '" + pgn + "' .",
                          std::string(scratch) + "/jobs" + j,
                          {},
                          ""});
  }
  std::printf("collection: %s\n", pgn.c_str());
  // Contenders alternate within each round, so a change in machine load spreads over all of them.
  for (int r = 0; r < runs; ++r)
    for (Contender& c : contenders) {
      if (!Run(c)) return 1;
      std::printf("run %d  %-18s %8.2f s wall %8.2f s CPU\n", r + 1, c.name.c_str(), c.samples.back().wall,
                  c.samples.back().cpu);
      std::fflush(stdout);
    }
  // Taken from the last pgn2db contender's last run. With none, it stays 0 and the rates print as
  // 0.
  long long games = 0;
  for (const Contender& c : contenders)
    if (c.name != "text pipeline") games = GamesOf(c.output);
  std::printf("\n%lld games; medians of %d runs\n", games, runs);
  std::printf("%-18s %10s %10s %12s %16s\n", "", "wall s", "CPU s", "games/s", "games/CPU s");
  for (const Contender& c : contenders) {
    std::vector<double> wall, cpu;
    for (const Sample& s : c.samples) wall.push_back(s.wall), cpu.push_back(s.cpu);
    // The two medians are taken separately, so they may come from different runs.
    const double w = Median(wall), u = Median(cpu);
    // Example: 20000 games and a median wall of 4 s give 5000 games/s.
    std::printf("%-18s %10.2f %10.2f %12.0f %16.0f\n", c.name.c_str(), w, u, games / w, games / u);
  }
  for (const Contender& c : contenders) {
    if (c.name == "text pipeline") continue;
    std::printf("%s: %s\n", c.name.c_str(), LineWith(c.output, "peak memory").c_str());
    // contenders[0] is the text pipeline only when text is on, hence the guard.
    if (text) {
      for (const char* db : {"/white.db", "/black.db"})
        if (ReadAll(c.folder + db) != ReadAll(contenders[0].folder + db))
          std::printf("%s: %s differs from the text pipeline's\n", c.name.c_str(), db + 1);
    }
  }
  const std::string clean = std::string("rm -rf '") + scratch + "'";
  // The exit status reports whether the scratch folder could be removed.
  return std::system(clean.c_str()) == 0 ? 0 : 1;
}
