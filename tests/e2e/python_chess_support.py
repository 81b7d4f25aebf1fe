# What the python-chess tests share: the real client library, found through
# $PYTHON_CHESS or ../shared/clients/python-chess beside the repository
# (without it the test skips with exit code 77), the engine and work folder
# from the command line, failures collected by check(), and an engine
# started in a folder of its own.
# Usage from a test: from python_chess_support import chess, check, failures, start, ...
import os
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIBRARY = os.environ.get("PYTHON_CHESS") or os.path.join(os.path.dirname(REPO), "shared", "clients", "python-chess")
if not os.path.isdir(os.path.join(LIBRARY, "chess")):
    print(f"skipped: python-chess not found at {LIBRARY}")
    sys.exit(77)
sys.path.insert(0, LIBRARY)
import chess  # noqa: E402,F401
import chess.engine  # noqa: E402

ZELMOT = os.path.abspath(sys.argv[1])
WORK = sys.argv[2] if len(sys.argv) > 2 else tempfile.mkdtemp()
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, flush=True)


def start(protocol):
    """The engine over "uci" or "xboard", in an empty folder: no book, every move searched."""
    folder = os.path.join(WORK, protocol)
    os.makedirs(folder, exist_ok=True)
    opener = chess.engine.SimpleEngine.popen_uci if protocol == "uci" else chess.engine.SimpleEngine.popen_xboard
    return opener([ZELMOT], cwd=folder, timeout=20)
