"""Helpers of the explorer's process tests: a book folder built from the
fixture games, "zelmot explore" started in it, and "dbshow" for comparison."""

import os
import re
import select
import shutil
import subprocess
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FIXTURE_PGN = os.path.join(ROOT, "tests", "fixtures", "book-games.pgn")


def fresh_folder(path):
    """An empty folder at path (the test's own, inside the build folder)."""
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def make_book(binary, folder):
    env = dict(os.environ, PATH=os.path.dirname(binary) + ":" + os.environ.get("PATH", ""))
    # Every position of the nine fixture games in the book, as the tests expect.
    subprocess.run([os.path.join(ROOT, "tools", "make-book"), "--min-games", "1", FIXTURE_PGN, folder],
                   env=env, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)


class Explorer:
    """zelmot explore on a free port of the loopback interface."""

    def __init__(self, binary, folder, *options):
        self.proc = subprocess.Popen([binary, "explore", "--port", "0", *options], cwd=folder,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.output = ""
        self.url = self._wait_for_address()

    def _wait_for_address(self, timeout=20):
        # Raw reads: a buffered reader could hold lines that select() no longer sees.
        fd = self.proc.stdout.fileno()
        end = time.time() + timeout
        while time.time() < end:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if not ready:
                continue
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            self.output += chunk.decode(errors="replace")
            m = re.search(r"Zelmot explorer: (http://\S+/)", self.output)
            if m:
                return m.group(1)
        self.stop()
        raise RuntimeError("the explorer printed no address: " + self.output + self.proc.stderr.read())

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.alive():
            self.proc.terminate()
        self.proc.wait(timeout=10)
        self.errors = self.proc.stderr.read().decode(errors="replace")
        self.proc.stdout.close()
        self.proc.stderr.close()


def book_server(binary, work):
    """A fresh folder with the fixture book, and an explorer serving it."""
    folder = fresh_folder(os.path.join(work, "book"))
    make_book(binary, folder)
    return folder, Explorer(binary, folder)


def dbshow(binary, folder, moves):
    """What "dbshow" prints after the coordinate moves: (w, d, b) or None."""
    commands = "xboard\nprotover 2\nnew\nforce\n" + "".join(m + "\n" for m in moves) + "dbshow\nquit\n"
    out = subprocess.run([binary], cwd=folder, input=commands, capture_output=True, text=True,
                         timeout=60).stdout
    m = re.search(r"w: (\d+), b: (\d+), d: (\d+), score", out)
    if m:
        return int(m.group(1)), int(m.group(3)), int(m.group(2))
    assert "record not found." in out, out
    return None
