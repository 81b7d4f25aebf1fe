// The command line: "zelmot COMMAND ARGS..." runs one tool command (or the
// bench, or the explorer) and exits with its status; "zelmot help" lists them.
#pragma once

// Runs the command named by words[0] with the words after it; returns the
// process's exit status: 0 on success, 1 on failure or a usage error.
int RunCommandLine(int count, char** words);
