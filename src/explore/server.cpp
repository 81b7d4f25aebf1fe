// The explorer's HTTP server: the built-in page at "/", the JSON answer
// at "/api/position" and the engine's analysis as server-sent events at
// "/api/analysis" (a stream waits suspended, off the loops, for its news).
// Four event loops (libmicrohttpd on epoll) share the connections, so a
// slow or idle client holds a socket and a few kilobytes, never a thread;
// the one global position is worked on by one request at a time. Nothing a
// request names ever reaches the file system, and only the page's own
// origin may start the engine.
#include "explore/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "explore/explore.h"

namespace {

constexpr int DefaultPort = 8080;
constexpr unsigned IdleSeconds = 5;            // no byte either way for this long: closed
constexpr int64_t RequestDeadlineMs = 10000;   // a whole request, however it trickles in
constexpr int64_t WatchMs = 100;               // how often deadlines and stream hang-ups are looked at
// Request head and answer head, per connection: far above the limits below,
// so that a head over them is refused by this server, not by the library.
// Pages are committed only as a head fills them.
constexpr size_t ConnectionMemory = 64 * 1024;
constexpr size_t MaxUrlBytes = 4096;   // the longest query the API takes is under 3 KB
constexpr size_t MaxHeaderFields = 64;
constexpr size_t MaxHeaderBytes = 8192;
constexpr int ListenBacklog = 1024;
constexpr unsigned LoopThreads = 4;   // each an event loop over its share of the connections
constexpr rlim_t WantedDescriptors = 65536;

const char* const PagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
    "connect-src 'self'; img-src data:; frame-ancestors 'none'";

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
    const bool known =
        !std::strcmp(word, "--port") || !std::strcmp(word, "--book") || !std::strcmp(word, "--host");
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

// ---------------------------------------------------------------- the listening socket

bool IsLoopbackAddress(const sockaddr* addr) {
  if (!addr) return false;
  if (addr->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr) >> 24) == 127;
  if (addr->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
  return IN6_IS_ADDR_LOOPBACK(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
}

// 0.0.0.0 or ::, every address of the machine.
bool IsAnyAddress(const sockaddr* addr) {
  if (addr->sa_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(addr)->sin_addr.s_addr == htonl(INADDR_ANY);
  return addr->sa_family == AF_INET6 &&
         IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr);
}

struct Listener {
  int fd = -1;
  int port = 0;
  bool loopback = false;
  std::string anyHost;   // for a socket on every address: the loopback name to print
  std::string error;
};

// Binds host:port with SO_REUSEADDR only (a restart need not wait for old
// connections to time out) and never SO_REUSEPORT: a port in use is an
// error, not a second server the kernel shares the clients with.
Listener Listen(const std::string& host, int port) {
  Listener l;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found)) {
    l.error = gai_strerror(rc);
    return l;
  }
  for (addrinfo* a = found; a && l.fd < 0; a = a->ai_next) {
    l.fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (l.fd < 0) {
      l.error = std::strerror(errno);
      continue;
    }
    const int one = 1;
    setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(l.fd, a->ai_addr, a->ai_addrlen) != 0 || listen(l.fd, ListenBacklog) != 0) {
      l.error = std::strerror(errno);
      close(l.fd);
      l.fd = -1;
    }
  }
  freeaddrinfo(found);
  if (l.fd < 0) return l;
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  getsockname(l.fd, reinterpret_cast<sockaddr*>(&addr), &length);
  const sockaddr* bound = reinterpret_cast<const sockaddr*>(&addr);
  l.loopback = IsLoopbackAddress(bound);
  if (IsAnyAddress(bound)) l.anyHost = addr.ss_family == AF_INET6 ? "::1" : "127.0.0.1";
  l.port = ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(addr).sin6_port
                                            : reinterpret_cast<sockaddr_in&>(addr).sin_port);
  return l;
}

// Room for many idle connections: each costs one descriptor.
unsigned RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < WantedDescriptors) {
    limit.rlim_cur =
        limit.rlim_max == RLIM_INFINITY ? WantedDescriptors : std::min(limit.rlim_max, WantedDescriptors);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t usable = std::min<rlim_t>(limit.rlim_cur, WantedDescriptors);
  return usable > 128 ? unsigned(usable - 64) : 64;   // some left for the files and the loop
}

// ---------------------------------------------------------------- request deadlines

// The loop's idle timeout restarts with every byte, so a client sending a
// byte a second would never be dropped by it. Each connection here must
// complete a request within RequestDeadlineMs of its start or of its last
// answer; a watcher thread shuts down the socket of one that does not, and
// the loop then closes it as a hang-up. Connections being answered (a
// long-lived stream included) are exempt.
//
// The same watcher finds the clients of analysis streams that went away: a
// suspended stream is off the loop, which would notice only at its next
// write, and the engine would go on working for nobody until then.
class Deadlines {
 public:
  void Opened(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    std::lock_guard<std::mutex> hold(lock_);
    Entry& e = open_[c];
    e.fd = info ? info->connect_fd : -1;
    e.waitingSince = Now();
  }
  // Before the loop closes the socket: the watcher never touches a closed one.
  void Closed(MHD_Connection* c) {
    std::lock_guard<std::mutex> hold(lock_);
    open_.erase(c);
  }
  void Answering(MHD_Connection* c) { Set(c, Busy); }
  void Answered(MHD_Connection* c) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(c);
    if (it == open_.end()) return;
    it->second.waitingSince = Now();
    it->second.gone = nullptr;   // a stream that ended; the connection may carry other requests
  }
  // `gone` is called once, from the watcher, when the client hangs up.
  void Streaming(MHD_Connection* c, std::function<void()> gone) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(c);
    if (it != open_.end()) it->second.gone = std::move(gone);
  }

  void Start() {
    watcher_ = std::thread([this] { Watch(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

 private:
  static constexpr int64_t Busy = -1;
  struct Entry {
    int fd = -1;
    int64_t waitingSince = 0;     // Busy while an answer goes out
    std::function<void()> gone;   // set while an analysis stream goes out
  };

  static int64_t Now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  void Set(MHD_Connection* c, int64_t since) {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(c);
    if (it != open_.end()) it->second.waitingSince = since;
  }
  void Watch() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
      wake_.wait_for(hold, std::chrono::milliseconds(WatchMs));
      const int64_t now = Now();
      std::vector<pollfd> streams;
      std::vector<Entry*> watched;
      for (auto& [connection, e] : open_) {
        if (e.fd < 0) continue;
        if (e.gone) {
          streams.push_back(pollfd{e.fd, POLLRDHUP, 0});
          watched.push_back(&e);
        }
        if (e.waitingSince == Busy || now - e.waitingSince < RequestDeadlineMs) continue;
        shutdown(e.fd, SHUT_RDWR);
        e.waitingSince = Busy;   // once is enough; the loop closes it
      }
      // Under the lock: a socket is closed only after Closed() took it out.
      std::vector<std::function<void()>> left;
      if (!streams.empty() && poll(streams.data(), streams.size(), 0) > 0)
        for (size_t i = 0; i < streams.size(); ++i)
          if (streams[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            left.push_back(std::move(watched[i]->gone));
            watched[i]->gone = nullptr;   // once: the loop ends the stream
          }
      if (left.empty()) continue;
      hold.unlock();
      for (auto& gone : left) gone();
      hold.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::unordered_map<MHD_Connection*, Entry> open_;
  std::thread watcher_;
  bool stopping_ = false;
};

// ---------------------------------------------------------------- answers

struct Server {
  std::mutex positionLock;   // the loop threads share the one global position
  Deadlines deadlines;
  MHD_Response* page = nullptr;   // built once, queued on every request for "/"
  Analyst* analyst = nullptr;     // null: no engine to analyse with
};

// ---------------------------------------------------------------- analysis streams

// A comment line this often keeps a quiet stream alive and finds a client
// that went away.
constexpr int64_t AliveMs = 1000;

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One client's stream. The analyst's threads wake it; the loop fills it.
struct EventStream {
  std::mutex lock;
  MHD_Connection* connection = nullptr;
  Analyst* analyst = nullptr;
  std::mutex* positionLock = nullptr;   // the SAN of a line is worked out on the global position
  int id = 0;
  std::string fen, out;
  bool suspended = false, closed = false, ending = false;
  int64_t lastWriteMs = 0;
};
struct StreamHandle {
  std::shared_ptr<EventStream> stream;
};

void WakeStream(const std::shared_ptr<EventStream>& s) {
  std::lock_guard<std::mutex> hold(s->lock);
  if (s->closed || !s->suspended) return;
  s->suspended = false;
  MHD_resume_connection(s->connection);
}

// The stream's news as events: one "data" line per analysis line, a "done"
// event when its analysis ended, else now and then a comment.
void FillEvents(EventStream& s) {
  std::vector<AnalysisLine> lines;
  bool done = false;
  s.analyst->Take(s.id, lines, done);
  if (!lines.empty()) {
    std::lock_guard<std::mutex> hold(*s.positionLock);
    for (const AnalysisLine& line : lines) s.out += "data: " + AnalysisJson(s.fen, line) + "\n\n";
  }
  if (done) {
    s.out += "event: done\ndata: {}\n\n";
    s.ending = true;
  }
  if (s.out.empty() && NowMs() - s.lastWriteMs >= AliveMs) s.out = ": alive\n\n";
}

ssize_t ReadEvents(void* cls, uint64_t, char* buffer, size_t max) {
  EventStream& s = *static_cast<StreamHandle*>(cls)->stream;
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.out.empty() && !s.ending) FillEvents(s);
  if (s.out.empty()) {
    if (s.ending) return MHD_CONTENT_READER_END_OF_STREAM;
    s.suspended = true;
    MHD_suspend_connection(s.connection);
    return 0;
  }
  const size_t n = std::min(max, s.out.size());
  std::memcpy(buffer, s.out.data(), n);
  s.out.erase(0, n);
  s.lastWriteMs = NowMs();
  return ssize_t(n);
}

void FreeEvents(void* cls) {
  StreamHandle* handle = static_cast<StreamHandle*>(cls);
  EventStream& s = *handle->stream;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.closed = true;
  }
  s.analyst->Close(s.id);
  delete handle;
}

MHD_Result Queue(MHD_Connection* c, unsigned status, MHD_Response* r) {
  const MHD_Result queued = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return queued;
}

// What every answer but the page says: not to be sniffed, kept or framed.
void AddDataHeaders(MHD_Response* r, const char* type) {
  MHD_add_response_header(r, "Content-Type", type);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "Content-Security-Policy", "frame-ancestors 'none'");
  MHD_add_response_header(r, "X-Frame-Options", "DENY");
}

MHD_Response* JsonResponse(const std::string& body) {
  MHD_Response* r =
      MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  AddDataHeaders(r, "application/json");
  return r;
}

MHD_Result SendError(MHD_Connection* c, unsigned status, const std::string& message) {
  return Queue(c, status, JsonResponse(ErrorJson(message)));
}

// A loopback name or address: what a browser sends for a page served here.
// Any other name reached this server through someone's DNS (rebinding).
bool IsLoopbackHost(const char* header) {
  std::string name(header);
  std::string port;
  if (!name.empty() && name[0] == '[') {
    const size_t close = name.find(']');
    if (close == std::string::npos) return false;
    port = name.substr(close + 1);
    name = name.substr(1, close - 1);
  } else if (const size_t colon = name.rfind(':'); colon != std::string::npos) {
    port = name.substr(colon);
    name.resize(colon);
  }
  if (!port.empty() && (port[0] != ':' || port.find_first_not_of("0123456789", 1) != std::string::npos))
    return false;
  for (char& ch : name) ch = char(std::tolower(uint8_t(ch)));
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  const std::string suffix = ".localhost";
  if (name == "localhost" ||
      (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
    return true;
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, name.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

const char* Header(MHD_Connection* c, const char* name) {
  return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

// A request of the page served here, or of a script (which sends neither
// header), rather than of another site's page in the same browser: that one
// could take the shared engine from every other client, even without
// reading the answer (a no-cors fetch, a frame). Browsers name the relation
// in Sec-Fetch-Site (another port of this host is "same-site": another
// origin still) and the requesting origin in Origin.
bool FromOwnOrigin(MHD_Connection* c) {
  const char* site = Header(c, "Sec-Fetch-Site");
  if (site && strcasecmp(site, "same-origin") != 0 && strcasecmp(site, "none") != 0) return false;
  const char* dest = Header(c, "Sec-Fetch-Dest");
  if (dest)
    for (const char* framed : {"iframe", "frame", "embed", "object"})
      if (!strcasecmp(dest, framed)) return false;
  const char* origin = Header(c, "Origin");
  if (!origin) return true;
  const char* host = Header(c, MHD_HTTP_HEADER_HOST);
  return host && !strcasecmp(origin, ("http://" + std::string(host)).c_str());
}

struct HeaderTally {
  size_t fields = 0, bytes = 0;
};

MHD_Result CountHeader(void* cls, MHD_ValueKind, const char*, size_t keySize, const char*, size_t valueSize) {
  HeaderTally& t = *static_cast<HeaderTally*>(cls);
  ++t.fields;
  t.bytes += keySize + valueSize + 4;
  return MHD_YES;
}

MHD_Result CollectParam(void* cls, MHD_ValueKind, const char* key, size_t keySize, const char* value,
                        size_t valueSize) {
  static_cast<QueryParams*>(cls)->emplace(std::string(key, keySize),
                                          value ? std::string(value, valueSize) : std::string());
  return MHD_YES;
}

// Ends a stream whose client hung up, and lets the engine rest at once if
// nobody else watches its analysis.
void LeaveStream(const std::shared_ptr<EventStream>& s) {
  s->analyst->Close(s->id);
  WakeStream(s);
}

MHD_Result AnswerAnalysis(Server& server, MHD_Connection* c, bool head) {
  if (head) {
    // Answering a HEAD would take the engine for an answer nobody reads.
    MHD_Response* r = JsonResponse(ErrorJson("method not allowed"));
    MHD_add_response_header(r, "Allow", "GET");
    return Queue(c, MHD_HTTP_METHOD_NOT_ALLOWED, r);
  }
  if (!FromOwnOrigin(c))
    return SendError(c, MHD_HTTP_FORBIDDEN, "the engine serves only the explorer's own page");
  QueryParams params;
  MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, CollectParam, &params);
  std::string fen, body;
  int lines = 0;
  bool read;
  {
    std::lock_guard<std::mutex> hold(server.positionLock);
    read = ReadAnalysisQuery(params, fen, lines, body);
  }
  if (!read) return Queue(c, MHD_HTTP_BAD_REQUEST, JsonResponse(body));
  if (!server.analyst) return SendError(c, MHD_HTTP_SERVICE_UNAVAILABLE, "no engine to analyse with");
  auto stream = std::make_shared<EventStream>();
  stream->connection = c;
  stream->analyst = server.analyst;
  stream->positionLock = &server.positionLock;
  stream->fen = fen;
  stream->lastWriteMs = NowMs();
  {
    // The stream is fully set up before the analyst can wake it.
    std::lock_guard<std::mutex> hold(stream->lock);
    stream->id = server.analyst->Open(fen, lines, [stream] { WakeStream(stream); });
  }
  // The response is made and queued outside the stream's lock: the library
  // takes its response's lock around ReadEvents, which takes the stream's.
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, &ReadEvents,
                                                      new StreamHandle{stream}, &FreeEvents);
  AddDataHeaders(r, "text/event-stream");
  server.deadlines.Streaming(c, [stream] { LeaveStream(stream); });
  return Queue(c, MHD_HTTP_OK, r);
}

MHD_Result AnswerQuery(Server& server, MHD_Connection* c) {
  QueryParams params;
  MHD_get_connection_values_n(c, MHD_GET_ARGUMENT_KIND, CollectParam, &params);
  std::string body;
  int status;
  {
    std::lock_guard<std::mutex> hold(server.positionLock);
    status = AnswerPositionQuery(params, body);
  }
  return Queue(c, unsigned(status), JsonResponse(body));
}

// What a request's context pointer holds (no allocation per request): the
// raw target's length for the 414 test, shifted, and whether the head and
// a body have been seen.
constexpr uintptr_t HeadSeen = 1, BodySeen = 2;

// A client on this machine: a page it shows may have been served under any
// name that some DNS points here, so the name must be a loopback one
// whatever address the server listens on.
bool FromLoopback(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return info && IsLoopbackAddress(info->client_addr);
}

MHD_Result AnswerRequest(Server& server, MHD_Connection* c, const char* url, size_t uriBytes, bool head) {
  if (uriBytes > MaxUrlBytes) return SendError(c, MHD_HTTP_URI_TOO_LONG, "URL too long");
  HeaderTally tally;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, CountHeader, &tally);
  if (tally.fields > MaxHeaderFields || tally.bytes > MaxHeaderBytes)
    return SendError(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "request header fields too large");
  if (FromLoopback(c)) {
    const char* host = Header(c, MHD_HTTP_HEADER_HOST);
    if (host && !IsLoopbackHost(host)) return SendError(c, MHD_HTTP_FORBIDDEN, "host not allowed");
  }
  if (!std::strcmp(url, "/")) return MHD_queue_response(c, MHD_HTTP_OK, server.page);
  if (!std::strcmp(url, "/api/position")) return AnswerQuery(server, c);
  if (!std::strcmp(url, "/api/analysis")) return AnswerAnalysis(server, c, head);
  return SendError(c, MHD_HTTP_NOT_FOUND, "not found");
}

// Called when a request's head is in, for each piece of a body, and once
// the request is complete. Other methods than GET and HEAD are answered at
// once, and their connection closes after the answer, so a body is never
// read. A body of a GET is read to its end (within the request's deadline)
// and dropped, then refused: it is never taken for the next request.
MHD_Result Answer(void* cls, MHD_Connection* c, const char* url, const char* method, const char*, const char*,
                  size_t* uploadSize, void** context) {
  Server& server = *static_cast<Server*>(cls);
  uintptr_t& state = reinterpret_cast<uintptr_t&>(*context);
  const bool readOnly =
      !std::strcmp(method, MHD_HTTP_METHOD_GET) || !std::strcmp(method, MHD_HTTP_METHOD_HEAD);
  if (readOnly && !(state & HeadSeen)) {
    state |= HeadSeen;
    return MHD_YES;
  }
  if (readOnly && *uploadSize) {
    state |= BodySeen;
    *uploadSize = 0;
    return MHD_YES;
  }
  server.deadlines.Answering(c);
  if (!readOnly) {
    MHD_Response* r = JsonResponse(ErrorJson("method not allowed"));
    MHD_add_response_header(r, "Allow", "GET, HEAD");
    return Queue(c, MHD_HTTP_METHOD_NOT_ALLOWED, r);
  }
  if (state & BodySeen) return SendError(c, MHD_HTTP_CONTENT_TOO_LARGE, "a request body is not accepted");
  return AnswerRequest(server, c, url, state >> 2, !std::strcmp(method, MHD_HTTP_METHOD_HEAD));
}

void* NoteUriLength(void*, const char* uri, MHD_Connection*) {
  return reinterpret_cast<void*>(uintptr_t(std::strlen(uri)) << 2);
}

void RequestDone(void* cls, MHD_Connection* c, void**, MHD_RequestTerminationCode) {
  static_cast<Server*>(cls)->deadlines.Answered(c);
}

void ConnectionEvent(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
  Deadlines& d = static_cast<Server*>(cls)->deadlines;
  if (code == MHD_CONNECTION_NOTIFY_STARTED) d.Opened(c);
  else d.Closed(c);
}

// Query strings from forms and URLSearchParams write a blank as '+'.
size_t Unescape(void*, MHD_Connection*, char* text) {
  for (char* p = text; *p; ++p)
    if (*p == '+') *p = ' ';
  return MHD_http_unescape(text);
}

MHD_Response* PageResponse() {
  MHD_Response* r = MHD_create_response_from_buffer(std::strlen(ExplorerPage),
                                                    const_cast<char*>(ExplorerPage), MHD_RESPMEM_PERSISTENT);
  MHD_add_response_header(r, "Content-Type", "text/html; charset=utf-8");
  MHD_add_response_header(r, "Content-Security-Policy", PagePolicy);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  return r;
}

MHD_Daemon* StartDaemon(Server& server, int listenFd) {
  return MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
                          &Answer, &server, MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_THREAD_POOL_SIZE,
                          LoopThreads, MHD_OPTION_CONNECTION_LIMIT, RaiseDescriptorLimit(),
                          MHD_OPTION_CONNECTION_MEMORY_LIMIT, ConnectionMemory, MHD_OPTION_CONNECTION_TIMEOUT,
                          IdleSeconds, MHD_OPTION_URI_LOG_CALLBACK, &NoteUriLength, &server,
                          MHD_OPTION_NOTIFY_COMPLETED, &RequestDone, &server, MHD_OPTION_NOTIFY_CONNECTION,
                          &ConnectionEvent, &server, MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, &server,
                          MHD_OPTION_END);
}

}   // namespace

int RunExplorer(int argc, char** argv) {
  ExploreOptions options;
  if (int status = ParseOptions(argc, argv, options)) return status;
  // A client that hangs up mid-answer must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  InitTables();
  std::string report, message;
  if (!OpenExploreSources(options.polyglot, report, message)) {
    std::fprintf(stderr, "zelmot explore: %s\n", message.c_str());
    return 1;
  }
  Listener listener = Listen(options.host, options.port);
  if (listener.fd < 0) {
    std::fprintf(stderr, "zelmot explore: cannot listen on %s:%d: %s\n", options.host.c_str(), options.port,
                 listener.error.c_str());
    CloseExploreSources();
    return 1;
  }
  if (!listener.loopback)
    std::fprintf(stderr,
                 "zelmot explore: warning: %s is not a loopback address; the statistics become "
                 "readable from the network\n",
                 options.host.c_str());

  // Interrupts and terminations are taken by sigwait below, in this thread
  // only: the threads started from here inherit the blocked set.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The engine: this same program as a UCI child, shared by every page.
  Analyst analyst;
  std::string engineError;
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  const bool engine = length > 0 && analyst.Start(std::string(self, size_t(length)), engineError);
  if (!engine)
    std::fprintf(stderr, "zelmot explore: no engine analysis: %s\n",
                 engineError.empty() ? "this program's path is unknown" : engineError.c_str());

  Server server;
  server.analyst = engine ? &analyst : nullptr;
  server.page = PageResponse();
  MHD_Daemon* daemon = StartDaemon(server, listener.fd);
  if (!daemon) {
    std::fprintf(stderr, "zelmot explore: cannot start the server on %s:%d\n", options.host.c_str(),
                 listener.port);
    close(listener.fd);
    CloseExploreSources();
    return 1;
  }
  server.deadlines.Start();
  // On every address, the page is printed at this machine's loopback one.
  std::printf("%sZelmot explorer: %s (Ctrl-C stops it)\n", report.c_str(),
              Address(listener.anyHost.empty() ? options.host : listener.anyHost, listener.port).c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  // Every stream ends and is woken: none may stay suspended when the loop stops.
  analyst.Stop();
  usleep(100000);
  MHD_stop_daemon(daemon);   // closes the listening socket too
  server.deadlines.Stop();
  MHD_destroy_response(server.page);
  CloseExploreSources();
  // Ended as the signal ends a process, for the shell and the caller.
  std::signal(signal, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &stopSignals, nullptr);
  std::raise(signal);
  return 0;
}
