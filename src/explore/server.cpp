// The explorer's HTTP server: the built-in page at "/" and the JSON answer
// at "/api/position". Nothing a request names ever reaches the file system,
// and the one global position is worked on by one request at a time.
#include "explore/server.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "explore/explore.h"

namespace {

constexpr int DefaultPort = 8080;
constexpr size_t MaxBodyBytes = 1024;   // the API reads no body at all
constexpr int TimeoutSeconds = 5;

struct ExploreOptions {
  int port = DefaultPort;
  std::string host = "127.0.0.1";
  std::string polyglot;
};

int Usage(const char* problem) {
  if (problem) std::fprintf(stderr, "zelmot explore: %s\n", problem);
  std::fprintf(stderr, "usage: zelmot explore [--port N] [--book FILE.bin] [--host H]\n");
  return 2;
}

bool ParsePort(const char* text, int& port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (!*text || *end || value < 0 || value > 65535) return false;
  port = int(value);
  return true;
}

// 0 when the options were read; otherwise the exit status.
int ParseOptions(int argc, char** argv, ExploreOptions& options) {
  for (int i = 0; i < argc; ++i) {
    const char* word = argv[i];
    if (!std::strcmp(word, "--help") || !std::strcmp(word, "-h")) return Usage(nullptr);
    const bool known = !std::strcmp(word, "--port") || !std::strcmp(word, "--book") ||
                       !std::strcmp(word, "--host");
    if (!known) return Usage((std::string("unknown option: ") + word).c_str());
    if (i + 1 == argc) return Usage((std::string(word) + " needs a value").c_str());
    const char* value = argv[++i];
    if (!std::strcmp(word, "--port")) {
      if (!ParsePort(value, options.port)) return Usage("the port is a number from 0 to 65535");
    } else if (!std::strcmp(word, "--book")) {
      options.polyglot = value;
    } else {
      options.host = value;
    }
  }
  return 0;
}

std::string Address(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

void SetUpRoutes(httplib::Server& server, std::mutex& positionLock) {
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                   "connect-src 'self'; img-src data:");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(ExplorerPage, "text/html; charset=utf-8");
  });
  server.Get("/api/position", [&positionLock](const httplib::Request& req, httplib::Response& res) {
    std::string body;
    {
      std::lock_guard<std::mutex> hold(positionLock);
      res.status = AnswerPositionQuery(req.params, body);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
  });
  // Every other path, and every failure, gets a short JSON answer.
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty())
      res.set_content(ErrorJson(res.status == 404 ? "not found" : "bad request"), "application/json");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content(ErrorJson("internal error"), "application/json");
  });
}

}  // namespace

int RunExplorer(int argc, char** argv) {
  ExploreOptions options;
  if (int status = ParseOptions(argc, argv, options)) return status;
  // A client that hangs up mid-answer must not end the server; an interrupt
  // does, even when the shell that started it ignores interrupts.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, SIG_DFL);
  InitTables();
  std::string report, message;
  if (!OpenExploreSources(options.polyglot, report, message)) {
    std::fprintf(stderr, "zelmot explore: %s\n", message.c_str());
    return 1;
  }

  httplib::Server server;
  std::mutex positionLock;
  server.set_payload_max_length(MaxBodyBytes);
  server.set_read_timeout(TimeoutSeconds, 0);
  server.set_write_timeout(TimeoutSeconds, 0);
  // Headers and body go out in two writes: without this a kept-alive
  // connection waits for the delayed acknowledgement of the first (40 ms).
  server.set_tcp_nodelay(true);
  SetUpRoutes(server, positionLock);

  int port = options.port;
  const bool bound = port == 0 ? (port = server.bind_to_any_port(options.host)) > 0
                               : server.bind_to_port(options.host, port);
  if (!bound) {
    std::fprintf(stderr, "zelmot explore: cannot listen on %s:%d (port in use, or no such address here)\n",
                 options.host.c_str(), options.port);
    return 1;
  }
  std::printf("%sZelmot explorer: %s (Ctrl-C stops it)\n", report.c_str(),
              Address(options.host, port).c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  CloseExploreSources();
  return 0;
}
