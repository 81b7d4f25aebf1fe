"""The explorer's engine over HTTP: /api/analysis streams server-sent
events of the engine's lines; bad parameters get a 400; streams of one
position share the one engine child; another position ends the old
streams; a client that goes away stops the engine within a few hundred
milliseconds, unless another still watches; the explorer's end ends the
child; the folder of a killed explorer's engine goes at the next start.
Prints the first-event latency, the CPU one explorer uses with three open
streams, and how long the engine goes on after its last client left.
Usage: analysis_test.py ZELMOT_BINARY WORK_FOLDER"""

import http.client
import json
import os
import signal
import socket
import sys
import time
import urllib.error
import urllib.request

from explorer_process import Explorer, fresh_folder

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED:", message, flush=True)


class Stream:
    """A server-sent-event stream, read as it comes."""

    def __init__(self, url, query):
        host, port = url.split("//")[1].strip("/").split(":")
        self.started = time.monotonic()
        self.conn = http.client.HTTPConnection(host, int(port), timeout=20)
        self.conn.request("GET", "/api/analysis?" + query)
        self.answer = self.conn.getresponse()

    def events(self, count, timeout=20):
        """Up to `count` events as (name, data), stopping at a "done" event."""
        found, name, data = [], "message", None
        self.conn.sock.settimeout(timeout)
        end = time.monotonic() + timeout
        while len(found) < count and time.monotonic() < end:
            try:
                line = self.answer.readline()
            except (socket.timeout, TimeoutError):
                break
            if not line:
                break
            line = line.decode().rstrip("\n")
            if line.startswith("event: "):
                name = line[7:]
            elif line.startswith("data: "):
                data = line[6:]
            elif not line and data is not None:
                found.append((name, json.loads(data)))
                if name == "done":
                    break
                name, data = "message", None
        return found

    def close(self):
        self.conn.close()


def children(pid):
    """The explorer's child processes with their CPU ticks."""
    found = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found[int(entry)] = int(fields[11]) + int(fields[12])
    return found


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12]) + int(fields[13]) + int(fields[14])


def busy_after(child, seconds=3):
    """Milliseconds the child went on using the CPU: its last tick seen within `seconds`."""
    start = time.monotonic()
    last, changed = children_ticks(child), start
    while time.monotonic() - start < seconds:
        time.sleep(0.01)
        now = children_ticks(child)
        if now != last:
            last, changed = now, time.monotonic()
    return (changed - start) * 1000


def children_ticks(child):
    with open(f"/proc/{child}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def status_of(url):
    try:
        with urllib.request.urlopen(url, timeout=20) as answer:
            return answer.status, answer.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def run(binary, work):
    folder = fresh_folder(os.path.join(work, "empty"))
    server = Explorer(binary, folder)
    try:
        pid = server.proc.pid
        check(len(children(pid)) == 1, f"one engine child: {children(pid)}")

        bad = ["multipv=0", "multipv=6", "multipv=x", "multipv=1&multipv=2", "moves=e2e5", "fen=nonsense",
               "fen=8/8/8/8/8/8/8/8%20w%20-%20-", "moves=e2e4&moves=d2d4"]
        for query in bad:
            status, body = status_of(server.url + "api/analysis?" + query)
            check(status == 400 and "error" in json.loads(body), f"{query}: {status} {body[:80]}")

        # Three streams of one position share the engine; each gets lines in order.
        streams = [Stream(server.url, "moves=e2e4,e7e5&multipv=3") for _ in range(3)]
        first = streams[0].events(1)
        latency = time.monotonic() - streams[0].started
        check(first and first[0][0] == "message", f"a first event: {first}")
        own, engine, began = cpu_ticks(pid), sum(children(pid).values()), time.monotonic()
        lines = [s.events(12) for s in streams]
        for got in lines:
            check(len(got) == 12, f"twelve events on each stream: {len(got)}")
            for name, e in got:
                check(set(e) == {"depth", "multipv", "score", "pv", "san"}, f"fields: {e}")
                check(1 <= e["multipv"] <= 3 and len(e["pv"]) == len(e["san"]) > 0, f"line: {e}")
                check(("cp" in e["score"]) != ("mate" in e["score"]), f"score: {e['score']}")
        time.sleep(2)
        spent, tick = time.monotonic() - began, os.sysconf("SC_CLK_TCK")
        own = (cpu_ticks(pid) - own) / tick / spent * 100
        engine = (sum(children(pid).values()) - engine) / tick / spent * 100
        print(f"first event after {latency * 1000:.0f} ms; three streams over {spent:.1f} s: "
              f"explorer {own:.0f}% of a core, its engine {engine:.0f}%")
        check(len(children(pid)) == 1, "still one engine child")

        # Another position takes the engine: the old streams end with "done".
        other = Stream(server.url, "moves=d2d4&multipv=1")
        check(other.events(1) and True, "the new position's first event")
        for s in streams:
            rest = s.events(1000, timeout=10)
            check(rest and rest[-1][0] == "done", f"old stream ended: {rest[-1:] if rest else rest}")
            s.close()

        # The last client leaves: the engine rests at once. While another
        # still watches, it goes on.
        child = list(children(pid))[0]
        other.events(2)
        second = Stream(server.url, "moves=d2d4&multipv=1")
        other.close()
        check(busy_after(child, 1.5) > 1000, "the engine goes on for the client still watching")
        time.sleep(0.5)
        second.close()
        stopped = busy_after(child)
        print(f"the engine stopped {stopped:.0f} ms after its last client left")
        check(stopped < 1000, f"engine idle after the last client left: busy for {stopped:.0f} ms")
    finally:
        server.stop()
    check(not children(server.proc.pid), "no child left after the explorer ended")
    check(not os.path.exists(os.path.join(folder, "Zelmot.log")), "the engine's log is not in the explorer's folder")
    killed_explorers_folder_goes(binary, folder)


def killed_explorers_folder_goes(binary, folder):
    first = Explorer(binary, folder)
    child = list(children(first.proc.pid))[0]
    engine_folder = os.readlink(f"/proc/{child}/cwd")
    check(os.path.basename(engine_folder).startswith(f"zelmot-explore-{first.proc.pid}-"), engine_folder)
    first.proc.send_signal(signal.SIGKILL)
    first.stop()
    check(os.path.isdir(engine_folder), "a killed explorer leaves its engine's folder")
    second = Explorer(binary, folder)
    try:
        check(not os.path.exists(engine_folder), f"the next start removed {engine_folder}")
        own = os.readlink(f"/proc/{list(children(second.proc.pid))[0]}/cwd")
    finally:
        second.stop()
    check(not os.path.exists(own), "an explorer that ends removes its engine's folder")


def main():
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(work, exist_ok=True)
    run(binary, work)
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
