// Test support: a scratch folder that removes itself, and the one pair of
// file helpers (whole files as text, read and written).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline void WriteText(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool Exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

inline long long FileSize(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

// A fresh folder under /tmp, removed with everything in it when the object
// goes; with `enter` it is the current folder meanwhile.
class ScratchFolder {
 public:
  explicit ScratchFolder(bool enter = false) {
    char pattern[] = "/tmp/zelmot-test-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    path_ = pattern;
    if (enter) {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd) || chdir(path_.c_str()) != 0) std::abort();
      oldDir_ = cwd;
    }
  }
  ~ScratchFolder() {
    if (!oldDir_.empty() && chdir(oldDir_.c_str()) != 0) std::abort();
    const std::string cmd = "rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_, oldDir_;
};
