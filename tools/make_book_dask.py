"""The book build of tools/make-book on a Dask cluster.

Map and combine: each task converts one share of the games (a PGN file or a
slice of one, cut between games) with pgn2pos, sorts each of the 16 position
files and builds one small database pair per hex digit with dbcreate.
Reduce: per hex digit, a tree of tasks merges the pieces two by two with
dbmerge.
Finish (here): the 16 digit databases are joined in order 0..F (the digit is
the top four bits of the key, so the whole is sorted), bookcreate runs, and
the results move into DIR only when every step succeeded.

Tasks pass their inputs and results through Dask: the workers share no
folder with this machine and need only zelmot on their PATH.

Run by tools/make-book with Debian's /usr/bin/python3 and python3-distributed.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

DIGITS = "0123456789ABCDEF"
HANDSHAKE = "xboard\nprotover 2\naccepted done\naccepted setboard\naccepted done\n"
PROG = "make-book"
WORKER_WAIT_S = 60


class BuildError(RuntimeError):
    pass


def say(text):
    print(f"{PROG}: {text}", file=sys.stderr, flush=True)


# ---------------------------------------------------------------- tasks (run on the workers)


def run_engine(engine, folder, commands):
    """Runs the engine in folder on tool commands; returns its output."""
    done = subprocess.run([engine], input=HANDSHAKE + "".join(c + "\n" for c in commands) + "quit\n",
                          cwd=folder, capture_output=True, text=True, errors="replace")
    out = done.stdout.replace("\b", "")
    if done.returncode != 0:
        raise BuildError(f"zelmot ended with status {done.returncode} during '{commands[0]}'")
    return out


def engine_said(out):
    return "\n".join(line for line in out.splitlines()
                     if line and not line.startswith(("feature ", "BOOK ERROR", "Cannot load file")))


def worker_engine():
    engine = shutil.which("zelmot")
    if not engine:
        import socket
        raise BuildError(f"no zelmot on the PATH of the worker on {socket.gethostname()}")
    return engine


def read_pair(folder, base):
    with open(os.path.join(folder, base + "_white.db"), "rb") as w, \
            open(os.path.join(folder, base + "_black.db"), "rb") as b:
        return w.read(), b.read()


def write_pair(folder, base, pair):
    for side, data in zip(("white", "black"), pair):
        with open(os.path.join(folder, f"{base}_{side}.db"), "wb") as f:
            f.write(data)


def convert_share(name, pgn):
    """Map and combine: one share of games to 16 database pairs, by digit."""
    engine = worker_engine()
    folder = tempfile.mkdtemp(prefix="zelmot-map-")
    try:
        with open(os.path.join(folder, "games.pgn"), "wb") as f:
            f.write(pgn)
        out = run_engine(engine, folder, ["pgn2pos games.pgn"])
        if any(line.startswith(("ERROR", "Cannot")) for line in out.splitlines()) or "finished" not in out:
            raise BuildError(f"pgn2pos failed on {name}; zelmot said:\n{engine_said(out)}")
        converted = [line for line in out.splitlines() if line.startswith("converted:")]
        games = int(converted[-1].split()[1]) if converted else 0
        env = dict(os.environ, LC_ALL="C")
        for d in DIGITS:
            subprocess.run(["sort", "-T", folder, "-o", f"{d}.sorted", f"{d}.pos"], cwd=folder, env=env,
                           check=True)
            os.remove(os.path.join(folder, f"{d}.pos"))
        out = run_engine(engine, folder, [f"dbcreate {d}.sorted p{d}" for d in DIGITS])
        if out.count("created.\n") != len(DIGITS):
            raise BuildError(f"dbcreate failed on {name}; zelmot said:\n{engine_said(out)}")
        return games, {d: read_pair(folder, f"p{d}") for d in DIGITS}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def merge_pair(digit, first, second):
    """Reduce: two database pairs of one digit merged into one."""
    if not (first[0] or first[1]):
        return second
    if not (second[0] or second[1]):
        return first
    engine = worker_engine()
    folder = tempfile.mkdtemp(prefix="zelmot-reduce-")
    try:
        write_pair(folder, "a", first)
        write_pair(folder, "b", second)
        out = run_engine(engine, folder, ["dbmerge a b m"])
        if "merged.\n" not in out:
            raise BuildError(f"dbmerge failed for digit {digit}; zelmot said:\n{engine_said(out)}")
        return read_pair(folder, "m")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# ---------------------------------------------------------------- shares


def next_cut(data, share_bytes):
    """Where the first game starting at or after share_bytes begins (a tag
    line after a blank line), or -1 when data holds none."""
    cuts = []
    for mark, skip in ((b"\n\n[", 2), (b"\n\r\n[", 3)):
        at = data.find(mark, max(share_bytes - skip, 0))
        if at >= 0:
            cuts.append(at + skip)
    return min(cuts, default=-1)


def game_slices(path, share_bytes):
    """Cuts a PGN file into slices of about share_bytes, each ending between
    games; reads the file piecewise."""
    rest = b""
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            rest += chunk
            cut = next_cut(rest, share_bytes)
            while cut >= 0:
                yield rest[:cut]
                rest = rest[cut:]
                cut = next_cut(rest, share_bytes)
            if not chunk:
                if rest:
                    yield rest
                return


def pick(result, digit):
    """One digit's database pair (or the game count) of a map result."""
    return result[0] if digit is None else result[1][digit]


# ---------------------------------------------------------------- the build (here)


def build(client, pgns, engine, work, share_bytes, window):
    """Map and combine, reduce and finish; returns the number of games."""
    from distributed import as_completed
    t0 = time.time()
    shares = ((f"{os.path.basename(path)}#{i + 1}", piece)
              for path in pgns for i, piece in enumerate(game_slices(path, share_bytes)))
    running = as_completed()
    names = {}

    def submit_next():
        share = next(shares, None)
        if share is None:
            return False
        # The games go to the cluster once, straight to a worker's memory.
        future = client.submit(convert_share, share[0], client.scatter(share[1], hash=False), pure=False)
        names[future.key] = share[0]
        running.add(future)
        return True

    say("map: converting shares of games")
    submitted = 0
    while submitted < window and submit_next():
        submitted += 1
    counts, pieces, done = [], {d: [] for d in DIGITS}, 0
    for future in running:
        if future.status == "error":
            future.result()   # raises the task's error
        counts.append(client.submit(pick, future, None, pure=False))
        for d in DIGITS:
            pieces[d].append(client.submit(pick, future, d, pure=False))
        done += 1
        say(f"map: {done} shares converted ({names[future.key]})")
        submit_next()
    games = sum(client.gather(counts))
    say(f"map: converted {games} games in {done} shares in {time.time() - t0:.1f} s")
    if games == 0:
        raise BuildError(f"no usable game in {', '.join(repr(p) for p in pgns)}")

    t0 = time.time()
    say("reduce: merging per hex digit")
    # A tree of pairwise merges per digit: each level halves the pieces, so
    # every record is rewritten about log2(shares) times, and the merges of
    # all digits run side by side.
    levels = {d: pieces[d] for d in DIGITS}
    merges = 0
    while any(len(level) > 1 for level in levels.values()):
        for d, level in levels.items():
            nxt = [client.submit(merge_pair, d, level[i], level[i + 1], pure=False)
                   for i in range(0, len(level) - 1, 2)]
            merges += len(nxt)
            levels[d] = nxt + level[len(level) - len(level) % 2:]
    say(f"reduce: {merges} merges")

    # The digits come here in order 0..F, one at a time, straight into the
    # two files: the key's top four bits are the digit, so the whole is sorted.
    with open(os.path.join(work, "white.db"), "wb") as w, open(os.path.join(work, "black.db"), "wb") as b:
        for done, d in enumerate(DIGITS, 1):
            white, black = levels[d][0].result()
            levels[d] = None
            w.write(white)
            b.write(black)
            if done % 4 == 0:
                say(f"reduce: {done}/16 digits merged and joined")
    say(f"reduce: done in {time.time() - t0:.1f} s")

    t0 = time.time()
    say("finish: building the book")
    out = run_engine(engine, work, ["bookcreate"])
    if out.rstrip("\n").splitlines()[-1:] != ["created."]:
        raise BuildError(f"bookcreate failed; zelmot said:\n{engine_said(out)}")
    for line in out.splitlines():
        if line.startswith(("bookbtm:", "bookwtm:")):
            print(line, flush=True)
    say(f"finish: done in {time.time() - t0:.1f} s")
    return games


def move_into_place(work, folder):
    # Renames inside one file system; each book's old index goes first and
    # its new index comes last, so an interrupted move never pairs the index
    # of one build with the data of another.
    for name in ("white.db", "black.db"):
        os.replace(os.path.join(work, name), os.path.join(folder, name))
    for side in ("btm", "wtm"):
        try:
            os.remove(os.path.join(folder, f"book{side}.zbx"))
        except FileNotFoundError:
            pass
        os.replace(os.path.join(work, f"book{side}.zbk"), os.path.join(folder, f"book{side}.zbk"))
        os.replace(os.path.join(work, f"book{side}.zbx"), os.path.join(folder, f"book{side}.zbx"))


def connect(args, engine):
    import logging
    from distributed import Client, LocalCluster
    logging.getLogger("distributed").setLevel(logging.ERROR)
    if args.scheduler:
        say(f"connecting to the Dask scheduler at {args.scheduler}")
        client = Client(args.scheduler, timeout="10s")
        try:
            client.wait_for_workers(1, timeout=WORKER_WAIT_S)
        except (TimeoutError, OSError):
            client.close()
            raise BuildError(f"no worker joined the scheduler at {args.scheduler} within {WORKER_WAIT_S} s")
        return client, None
    # Local workers find the same engine first on their PATH.
    os.environ["PATH"] = os.path.dirname(engine) + os.pathsep + os.environ.get("PATH", "")
    say(f"starting a local Dask cluster of {args.workers} workers")
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.ERROR)
    return Client(cluster), cluster


def main():
    parser = argparse.ArgumentParser(prog=PROG)
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--workers", type=int)
    group.add_argument("--scheduler")
    parser.add_argument("--engine", required=True)
    parser.add_argument("--share-bytes", type=int, default=0)
    parser.add_argument("folder")
    parser.add_argument("pgns", nargs="+")
    args = parser.parse_args()
    if args.workers is not None and args.workers < 1:
        say("--workers needs a number of workers of 1 or more")
        return 2

    total = sum(os.path.getsize(p) for p in args.pgns)
    work = tempfile.mkdtemp(prefix=".make-book.", dir=args.folder)
    client = cluster = None
    try:
        client, cluster = connect(args, args.engine)
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        say(f"cluster of {workers} workers")
        # A few shares per worker keep every worker busy to the end; only
        # two shares per worker are on their way at a time.
        share = args.share_bytes or max(1 << 20, total // (4 * workers) + 1)
        build(client, args.pgns, args.engine, work, share, 2 * workers)
        move_into_place(work, args.folder)
    except RuntimeError as e:   # BuildError, also as raised on a worker
        say(str(e))
        return 1
    except subprocess.SubprocessError as e:   # sort failed on a worker
        say(f"a step failed on a worker: {e}")
        return 1
    except OSError as e:
        say(f"cannot connect or write: {e}")
        return 1
    finally:
        if client:
            client.close()
        if cluster:
            cluster.close()
        shutil.rmtree(work, ignore_errors=True)
    say(f"done: white.db, black.db, bookwtm.zbx/.zbk and bookbtm.zbx/.zbk in {args.folder}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
