"""The explorer's server over HTTP: the page and the API, refusals, paths
that must not reach the file system, malformed requests, many clients at
once, and its options.
Usage: http_test.py ZELMOT_BINARY WORK_FOLDER"""

import concurrent.futures
import json
import os
import signal
import socket
import subprocess
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

from explorer_process import Explorer, book_server, dbshow, fresh_folder

BINARY = WORK = None


def get(url):
    """(status, headers, body) of a GET."""
    try:
        with urllib.request.urlopen(url, timeout=20) as res:
            return res.status, res.headers, res.read()
    except urllib.error.HTTPError as e:
        return e.code, e.headers, e.read()


def raw_exchange(url, data):
    """Sends raw bytes; returns what came back before the server closed (or 5 s)."""
    parts = urllib.parse.urlsplit(url)
    with socket.create_connection((parts.hostname, parts.port), timeout=5) as s:
        try:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            chunks = []
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)
        except (OSError, socket.timeout):   # reset, or closed before the shut-down
            return b""


class ExplorerServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder, cls.server = book_server(BINARY, WORK)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def api(self, query):
        status, headers, body = get(self.server.url + "api/position?" + query)
        self.assertEqual(headers.get("Content-Type"), "application/json")
        return status, json.loads(body)

    def test_prints_what_it_found_and_listens_on_loopback(self):
        self.assertTrue(self.server.url.startswith("http://127.0.0.1:"))
        self.assertIn("database: ", self.server.output)
        self.assertIn("book: bookwtm and bookbtm", self.server.output)

    def test_serves_the_page(self):
        status, headers, body = get(self.server.url)
        self.assertEqual(status, 200)
        self.assertTrue(headers.get("Content-Type").startswith("text/html"))
        self.assertIn(b'<svg id="board"', body)
        self.assertIn("default-src 'none'", headers.get("Content-Security-Policy"))

    def test_answers_as_dbshow(self):
        for moves in [[], ["e2e4"], ["d2d4", "d7d5"], ["h2h4"]]:
            status, answer = self.api(urllib.parse.urlencode({"moves": ",".join(moves)}))
            self.assertEqual(status, 200)
            total = answer["total"]
            self.assertEqual(None if total is None else (total["white"], total["draws"], total["black"]),
                             dbshow(BINARY, self.folder, moves), moves)

    def test_refuses_bad_queries_with_a_json_error(self):
        for query in ["fen=nonsense", "moves=e2e5", "moves=e2e4&moves=e7e5",
                      "fen=" + urllib.parse.quote("8/8/8/8/8/8/8/8 w - -"), "moves=%FF%FE"]:
            status, answer = self.api(query)
            self.assertEqual(status, 400, query)
            self.assertIn("error", answer)

    def test_no_path_reaches_the_file_system(self):
        for path in ["../../../../etc/passwd", "%2e%2e/%2e%2e/%2e%2e/etc/passwd", "api/../../etc/passwd",
                     "index.html", "/etc/passwd", "api/position/../../black.db", "black.db",
                     "..%2f..%2fetc%2fpasswd"]:
            status, _, body = get(self.server.url + path)
            self.assertEqual(status, 404, path)
            self.assertNotIn(b"root:", body)

    def test_limits_the_request_size(self):
        status, _, _ = get(self.server.url + "api/position?moves=" + "e2e4," * 3000)
        self.assertEqual(status, 414)
        # A body is refused, or the connection dropped while it still comes in.
        data = b"GET /api/position HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000000\r\n\r\n" + b"x" * 1000000
        answer = raw_exchange(self.server.url, data)
        self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 413"), answer[:100])
        self.assertTrue(self.server.alive())

    def test_survives_malformed_http(self):
        for data in [b"GARBAGE\r\n\r\n", b"\x00\xff" * 5000, b"GET / HTTP/1.1\r\n" + b"X: " + b"a" * 20000 + b"\r\n\r\n",
                     b"GET /api/position?fen=%zz HTTP/1.1\r\nHost: localhost\r\n\r\n",
                     b"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: -5\r\n\r\n",
                     b"GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n",
                     b"GET /api/position?moves=e2e4", b""]:
            raw_exchange(self.server.url, data)
            self.assertTrue(self.server.alive(), data[:40])
        self.assertEqual(get(self.server.url + "api/position")[0], 200)

    def test_many_clients_at_once_get_the_answers_of_one_at_a_time(self):
        lines = ["", "e2e4", "e2e4,c7c5", "d2d4,d7d5,c2c4", "g1f3", "e2e4,e7e5,g1f3,b8c6,f1b5"]
        queries = [urllib.parse.urlencode({"moves": line}) for line in lines]
        queries.append(urllib.parse.urlencode({"fen": "4k3/8/8/8/8/8/4P3/4K3 w - -", "moves": "e2e4"}))
        alone = {q: self.api(q) for q in queries}
        with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
            answers = list(pool.map(lambda q: (q, self.api(q)), queries * 40))
        for q, answer in answers:
            self.assertEqual(answer, alone[q], q)


class ExplorerOptions(unittest.TestCase):
    def run_explorer(self, *options):
        folder = fresh_folder(os.path.join(WORK, "options"))
        return subprocess.run([BINARY, "explore", *options], cwd=folder, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=20)

    def test_bad_options_are_refused_with_usage(self):
        for options in [["--port"], ["--port", "99999"], ["--port", "8x"], ["--colour", "red"]]:
            res = self.run_explorer(*options)
            self.assertEqual(res.returncode, 2, options)
            self.assertIn("usage: zelmot explore", res.stderr)

    def test_a_bad_book_or_a_busy_port_stops_it_with_a_message(self):
        res = self.run_explorer("--port", "0", "--book", "missing.bin")
        self.assertEqual(res.returncode, 1)
        self.assertIn("cannot use the Polyglot book", res.stderr)
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen(1)
            res = self.run_explorer("--port", str(busy.getsockname()[1]))
        self.assertEqual(res.returncode, 1)
        self.assertIn("cannot listen on 127.0.0.1:", res.stderr)

    def test_runs_until_interrupted(self):
        folder = fresh_folder(os.path.join(WORK, "interrupt"))
        server = Explorer(BINARY, folder)
        self.assertEqual(get(server.url + "api/position")[0], 200)
        server.proc.send_signal(signal.SIGINT)
        self.assertEqual(server.proc.wait(timeout=10), -signal.SIGINT)
        server.stop()


if __name__ == "__main__":
    BINARY, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
