"""The explorer's server under hostile HTTP: slow and idle clients beside a
probe, header floods, Range, pipelining, half-close, bodies, methods, Host
names, requests for the engine from other sites, a flood of clients with
ab, a busy port, a non-loopback address, and the folder's files.
Usage: hostile_test.py ZELMOT_BINARY WORK_FOLDER"""

import json
import os
import re
import shutil
import socket
import subprocess
import sys
import time
import unittest

from explorer_process import Explorer, book_server, fresh_folder

BINARY = WORK = None


def port_of(server):
    return int(re.search(r":(\d+)/$", server.url).group(1))


def connect(server):
    port = port_of(server)
    return socket.create_connection(("127.0.0.1", port), timeout=10), port


def read_answers(sock, count, timeout=10, bodies=True):
    """The first `count` answers on the socket: [(status, headers, body)];
    bodies=False for answers to HEAD."""
    sock.settimeout(timeout)
    data, answers = b"", []
    while len(answers) < count:
        head_end = data.find(b"\r\n\r\n")
        if head_end >= 0:
            head = data[:head_end].decode("latin-1").split("\r\n")
            headers = {}
            for line in head[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0")) if bodies else 0
            if len(data) >= head_end + 4 + length:
                answers.append((int(head[0].split()[1]), headers, data[head_end + 4:head_end + 4 + length]))
                data = data[head_end + 4 + length:]
                continue
        try:
            chunk = sock.recv(65536)
        except (OSError, socket.timeout):
            break
        if not chunk:
            break
        data += chunk
    return answers


def exchange(server, request, count=1, half_close=False):
    sock, _ = connect(server)
    with sock:
        sock.sendall(request)
        if half_close:
            sock.shutdown(socket.SHUT_WR)
        return read_answers(sock, count, bodies=not request.startswith(b"HEAD"))


def request(path, method="GET", host="localhost", extra=""):
    return (f"{method} {path} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n").encode()


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


class HostileClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.server = book_server(BINARY, WORK)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def probe(self):
        """Seconds a fresh client waits for the answer to a query."""
        start = time.time()
        answers = exchange(self.server, request("/api/position?moves=e2e4"))
        self.assertEqual([a[0] for a in answers], [200])
        return time.time() - start

    def test_slow_and_idle_clients_neither_block_others_nor_stay(self):
        # Idle ones, and ones sending their head a byte at a time.
        idle = [connect(self.server)[0] for _ in range(150)]
        slow = [connect(self.server)[0] for _ in range(150)]
        text = request("/api/position")
        start = time.time()
        for i in range(6):
            for s in slow:
                try:
                    s.send(text[i:i + 1])
                except OSError:
                    pass
            self.assertLess(self.probe(), 1.0)
            time.sleep(0.5)
        # The whole request has a deadline: a byte now and then does not keep it open.
        closed_by = None
        while time.time() - start < 20 and closed_by is None:
            try:
                slow[0].send(b"X")
                slow[0].settimeout(0.5)
                if slow[0].recv(100) == b"":
                    closed_by = time.time() - start
            except socket.timeout:
                pass
            except OSError:
                closed_by = time.time() - start
        self.assertIsNotNone(closed_by, "a client sending a byte every half second is never dropped")
        for s in idle + slow:
            s.close()
        self.assertLess(self.probe(), 1.0)

    def test_header_floods_keep_memory_bounded(self):
        before = rss_kb(self.server.proc.pid)
        for flood in [b"X-a: b\r\n" * 3000000, b"GET /" + b"a" * 20000000, b"GET / HTTP/1.1\r\nX: " + b"a" * 20000000]:
            sock, _ = connect(self.server)
            with sock:
                try:
                    sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n" + flood if flood[:3] == b"X-a" else flood)
                except OSError:
                    pass   # closed while the flood came in
                answers = read_answers(sock, 1, timeout=5)
            self.assertIn([a[0] for a in answers], [[], [414], [431], [400]], flood[:20])
        self.assertLess(rss_kb(self.server.proc.pid) - before, 20000)
        # Too many fields, and too long a target, in requests that fit.
        many = "".join(f"X-{i}: v\r\n" for i in range(200))
        self.assertEqual([a[0] for a in exchange(self.server, request("/", extra=many))], [431])
        long_target = "/api/position?moves=" + "e2e4," * 1000
        self.assertEqual([a[0] for a in exchange(self.server, request(long_target))], [414])
        self.assertTrue(self.server.alive())

    def test_range_gives_the_whole_answer_or_a_true_part(self):
        whole = exchange(self.server, request("/api/position"))[0][2]
        for ranges in ["bytes=0-10", "bytes=5-", "bytes=-5", "bytes=" + ",".join(["0-"] * 1500), "bytes=99999-"]:
            answers = exchange(self.server, request("/api/position", extra=f"Range: {ranges}\r\n"))
            self.assertEqual(len(answers), 1, ranges[:20])
            status, headers, body = answers[0]
            if status == 200:
                self.assertEqual(body, whole, ranges[:20])
            else:
                self.assertIn(status, [206, 416], ranges[:20])
                self.assertIn("content-range", headers)
                self.assertLess(len(body), 10 * len(whole))

    def test_connections_are_answered_in_full(self):
        cases = [
            # (what is sent, half-close after it, answers waited for, statuses expected in order)
            (request("/api/position") + request("/api/position?moves=e2e4") + request("/none"), False, 3,
             [200, 200, 404]),
            (request("/api/position?moves=d2d4"), True, 1, [200]),
            (request("/api/position", extra="Connection: close\r\n"), True, 1, [200]),
            # The body of a GET is not a second request (waits for the idle close).
            (request("/api/position", extra="Content-Length: 39\r\n") + request("/none"), False, 2, [413]),
            (b"POST /api/position HTTP/1.1\r\nHost: localhost\r\n\r\n", False, 2, [405]),
        ]
        for data, half_close, count, statuses in cases:
            for _ in range(40 if half_close else 1):
                answers = exchange(self.server, data, count=count, half_close=half_close)
                self.assertEqual([a[0] for a in answers], statuses, data[:60])

    def test_other_methods_get_405_with_allow(self):
        for method in ["POST", "PUT", "DELETE", "OPTIONS", "PATCH", "BREW"]:
            for path in ["/", "/api/position", "/none"]:
                start = time.time()
                answers = exchange(self.server, request(path, method=method))
                self.assertEqual([a[0] for a in answers], [405], (method, path))
                self.assertEqual(answers[0][1].get("allow"), "GET, HEAD")
                self.assertLess(time.time() - start, 1.0)
        status, headers, body = exchange(self.server, request("/api/position", method="HEAD"))[0]
        self.assertEqual((status, body), (200, b""))

    def test_only_loopback_host_names_are_served(self):
        sock, port = connect(self.server)
        sock.close()
        cases = [("localhost", 200), (f"localhost:{port}", 200), (f"127.0.0.1:{port}", 200), ("127.8.9.1", 200),
                 (f"[::1]:{port}", 200), ("LocalHost", 200), ("app.localhost", 200),
                 ("evil.example", 403), (f"evil.example:{port}", 403), ("localhost.evil.example", 403),
                 ("127.0.0.1.evil.example", 403), ("10.0.0.1", 403), ("[::2]", 403), ("localhost:80x", 403)]
        for host, status in cases:
            answers = exchange(self.server, request("/api/position", host=host))
            self.assertEqual([a[0] for a in answers], [status], host)

    def test_every_answer_says_nosniff(self):
        for data in [request("/"), request("/api/position"), request("/api/position?fen=bad"), request("/none"),
                     request("/", method="POST"), request("/", host="evil.example")]:
            answers = exchange(self.server, data)
            self.assertEqual(answers[0][1].get("x-content-type-options"), "nosniff", data[:40])
        page_policy = exchange(self.server, request("/"))[0][1].get("content-security-policy")
        self.assertIn("frame-ancestors 'none'", page_policy)

    def test_over_long_heads_get_this_servers_json_answer(self):
        cases = [
            # (the request, the status)
            (request("/api/position?moves=" + "e2e4," * 4000), 414),
            (request("/" + "a" * 20000), 414),
            (request("/api/position", extra="X-Big: " + "a" * 20000 + "\r\n"), 431),
            (request("/api/position", extra="".join(f"X-{i}: {'v' * 100}\r\n" for i in range(200))), 431),
            (request("/api/position", extra="Cookie: " + "; ".join(f"c{i}={'v' * 700}" for i in range(30)) + "\r\n"),
             431),
            (request("/api/analysis?moves=" + "e2e4," * 4000), 414),
        ]
        for data, status in cases:
            answers = exchange(self.server, data)
            self.assertEqual([a[0] for a in answers], [status], data[:40])
            headers, body = answers[0][1], answers[0][2]
            self.assertEqual(headers.get("x-content-type-options"), "nosniff", data[:40])
            self.assertEqual(headers.get("content-type"), "application/json", data[:40])
            self.assertIn("error", json.loads(body))

    def test_only_the_pages_own_origin_may_take_the_engine(self):
        port = port_of(self.server)
        own = f"http://localhost:{port}"
        cases = [
            # (extra header lines, the status)
            ("", 200),
            ("Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\nSec-Fetch-Dest: empty\r\n", 200),
            ("Sec-Fetch-Site: none\r\nSec-Fetch-Dest: document\r\n", 200),
            (f"Origin: {own}\r\nSec-Fetch-Site: same-origin\r\n", 200),
            (f"Origin: {own.upper()}\r\n", 200),
            ("Sec-Fetch-Site: same-site\r\n", 403),
            ("Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\n", 403),
            ("Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: iframe\r\n", 403),
            ("Sec-Fetch-Dest: embed\r\n", 403),
            (f"Origin: http://127.0.0.1:{port + 1}\r\n", 403),
            ("Origin: http://evil.example\r\n", 403),
            ("Origin: null\r\n", 403),
            (f"Origin: https://localhost:{port}\r\n", 403),
        ]
        for extra, status in cases:
            sock, _ = connect(self.server)
            with sock:
                sock.sendall(request("/api/analysis?moves=e2e4&multipv=1", host=f"localhost:{port}", extra=extra))
                answers = read_answers(sock, 1)
            self.assertEqual([a[0] for a in answers], [status], extra)
            headers = answers[0][1]
            self.assertEqual(headers.get("x-frame-options"), "DENY", extra)
            self.assertEqual(headers.get("content-security-policy"), "frame-ancestors 'none'", extra)
        status, headers, body = exchange(self.server, request("/api/analysis", method="HEAD"))[0]
        self.assertEqual((status, headers.get("allow"), body), (405, "GET", b""))

    def test_a_flood_of_clients_gets_whole_answers(self):
        if not shutil.which("ab"):
            self.skipTest("ab (apache2-utils) is not installed")
        port = port_of(self.server)
        for path, length in [("/api/position?moves=e2e4", None), ("/none", None)]:
            res = subprocess.run(["ab", "-q", "-n", "4000", "-c", "200", "-k", f"http://127.0.0.1:{port}{path}"],
                                 capture_output=True, text=True, timeout=120)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertIn("Complete requests:      4000", res.stdout)
            self.assertIn("Failed requests:        0", res.stdout)
            self.assertEqual("Non-2xx responses" in res.stdout, path == "/none", res.stdout)
        self.assertLess(self.probe(), 1.0)


class HostileStart(unittest.TestCase):
    def run_explorer(self, folder, *options, timeout=10):
        return subprocess.run([BINARY, "explore", *options], cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def test_a_busy_port_is_not_shared(self):
        folder = fresh_folder(os.path.join(WORK, "busy"))
        first = Explorer(BINARY, folder)
        try:
            port = re.search(r":(\d+)/$", first.url).group(1)
            res = self.run_explorer(folder, "--port", port)
            self.assertEqual(res.returncode, 1)
            self.assertIn(f"cannot listen on 127.0.0.1:{port}: Address already in use", res.stderr)
        finally:
            first.stop()

    def test_a_network_address_is_warned_about_and_loopback_clients_still_checked(self):
        folder = fresh_folder(os.path.join(WORK, "network"))
        for host, printed in [("0.0.0.0", "http://127.0.0.1:"), ("::", "http://[::1]:")]:
            server = Explorer(BINARY, folder, "--host", host)
            try:
                # The address printed is one a browser here can open.
                self.assertTrue(server.url.startswith(printed), server.url)
                for name, status in [("localhost", 200), ("evil.example", 403), ("127.0.0.1", 200)]:
                    answers = exchange(server, request("/api/position", host=name))
                    self.assertEqual([a[0] for a in answers], [status], (host, name))
            finally:
                server.stop()
            self.assertIn(f"zelmot explore: warning: {host} is not a loopback address; the statistics become "
                          "readable from the network", server.errors)

    def test_a_fifo_database_is_refused(self):
        folder = fresh_folder(os.path.join(WORK, "fifo"))
        os.mkfifo(os.path.join(folder, "white.db"))
        res = self.run_explorer(folder, "--port", "0")
        self.assertEqual(res.returncode, 1)
        self.assertIn("zelmot explore: white.db: not a regular file", res.stderr)

    def test_the_log_is_left_as_it_was(self):
        folder = fresh_folder(os.path.join(WORK, "log"))
        with open(os.path.join(folder, "Zelmot.log"), "w") as f:
            f.write("a game's log\n")
        server = Explorer(BINARY, folder)
        exchange(server, request("/api/position?moves=e2e4"))
        server.stop()
        with open(os.path.join(folder, "Zelmot.log")) as f:
            self.assertEqual(f.read(), "a game's log\n")


if __name__ == "__main__":
    BINARY, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
