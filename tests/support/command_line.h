// Test support: the engine binary run once with arguments, as a script runs
// "zelmot COMMAND ARGS...", its output and errors kept apart.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files.h"

struct CommandResult {
  int status;   // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Runs the engine in `folder` with stdin empty; stdout and stderr go through
// files in that folder, which are removed again.
inline CommandResult RunZelmot(const std::vector<std::string>& args, const std::string& folder = ".") {
  const std::string outName = folder + "/.command.out", errName = folder + "/.command.err";
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>("zelmot")};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZELMOT_BINARY, argv.data());
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  CommandResult r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), ReadText(outName),
                  ReadText(errName)};
  unlink(outName.c_str());
  unlink(errName.c_str());
  return r;
}
