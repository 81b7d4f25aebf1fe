"""Another site's page in headless chromium cannot take the explorer's
engine: a page served on another loopback port (another origin, the same
site) and on another host name (another site) fetches /api/analysis without
CORS, frames it and opens it as an event stream, while a client of the
explorer watches an analysis; that stream must go on, and the explorer's
own page must still get its lines. A HEAD of /api/analysis does not touch
the engine either. Exits 77 (skipped) when chromium, chromedriver or
selenium is missing.
Usage: origin_test.py ZELMOT_BINARY WORK_FOLDER"""

import http.server
import os
import socket
import sys
import threading
import time

from analysis_test import Stream
from explorer_process import Explorer, fresh_folder

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

from browser_test import check, main_with, wait_ready
from engine_pane_test import wait_lines

# Each way a page can reach another origin's URL, with a mark when it is done.
HOSTILE_PAGE = """<!DOCTYPE html><html><body><script>
const target = "TARGET/api/analysis";
const done = name => document.body.dataset[name] = "1";
fetch(target + "?moves=a2a3&multipv=1", {mode: "no-cors"}).then(() => done("fetched"), () => done("fetched"));
const frame = document.createElement("iframe");
frame.onload = () => done("framed");
frame.src = target + "?moves=h2h3&multipv=1";
document.body.appendChild(frame);
const events = new EventSource(target + "?moves=b2b3&multipv=1");
events.onerror = () => { events.close(); done("streamed"); };
</script></body></html>"""


class HostileSite(http.server.ThreadingHTTPServer):
    """Serves HOSTILE_PAGE aimed at the explorer on another loopback port."""

    def __init__(self, target):
        page = HOSTILE_PAGE.replace("TARGET", target.rstrip("/")).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


def still_analysing(stream, seconds=3):
    """The stream stays open for a few seconds with no end of its analysis."""
    start = time.monotonic()
    events = stream.events(1000, timeout=seconds)
    check(time.monotonic() - start > seconds - 0.5 and all(name == "message" for name, _ in events),
          f"the first client's analysis goes on: {events[-1:] if events else 'stream closed'}")


def head_of_analysis(url):
    host, port = url.split("//")[1].strip("/").split(":")
    with socket.create_connection((host, int(port)), timeout=10) as s:
        s.sendall(b"HEAD /api/analysis?moves=g2g3 HTTP/1.1\r\nHost: localhost\r\n\r\n")
        return s.recv(4096).decode("latin-1")


def run(binary, work, driver):
    folder = fresh_folder(os.path.join(work, "empty"))
    server = Explorer(binary, folder)
    port = server.url.split(":")[2].strip("/")
    try:
        watcher = Stream(server.url, "moves=e2e4&multipv=1")
        check(watcher.events(1), "the first client's first line")
        for name, origin in [("same site, another port", "http://127.0.0.1:{}"),
                             ("another site", "http://localhost:{}")]:
            site = HostileSite(server.url)
            try:
                driver.get(origin.format(site.server_address[1]) + "/")
                WebDriverWait(driver, 20).until(lambda d: all(
                    d.find_element(By.TAG_NAME, "body").get_attribute("data-" + mark) == "1"
                    for mark in ["fetched", "framed", "streamed"]))
            finally:
                site.shutdown()
                site.server_close()
            still_analysing(watcher)
            print(f"{name}: refused, the first client's analysis went on")

        answer = head_of_analysis(server.url)
        check(answer.startswith("HTTP/1.1 405") and "Allow: GET" in answer, f"HEAD: {answer[:200]}")
        still_analysing(watcher)

        # The explorer's own page still takes the engine, from every name of this machine.
        for host in ["127.0.0.1", "localhost"]:
            driver.get(f"http://{host}:{port}/?moves=d2d4")
            wait_ready(driver, 1, 1)
            driver.find_element(By.ID, "engineon").click()
            wait_lines(driver, "1... ")
        rest = watcher.events(1000, timeout=10)
        check(rest and rest[-1][0] == "done", "the page's analysis took the engine from the first client")
        watcher.close()
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main_with(run, None))
