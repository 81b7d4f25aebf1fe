// "zelmot explore": the explorer's web server on the loopback interface.
#pragma once

// Runs the server with the options after the word "explore" until the
// process is interrupted; returns the exit status (1 when it cannot start,
// 2 for bad options).
int RunExplorer(int argc, char** argv);

// The page the server shows at "/": HTML with its style and script inline.
extern const char ExplorerPage[];
