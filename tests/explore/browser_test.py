"""The explorer's page in headless chromium: three moves played by clicking
the move table, the table's counts against "dbshow", a step back, a move
dragged on the board, a refused FEN, and a screenshot in the work folder;
quick steps that must leave the page on the last one, the line in the URL
(Back, Forward, reload, a link), Enter in the FEN box and the keyboard.
Exits 77 (skipped) when chromium, chromedriver or selenium is missing.
Usage: browser_test.py ZELMOT_BINARY WORK_FOLDER"""

import json
import os
import shutil
import sys
import tempfile
import time
import urllib.parse
import urllib.request

from explorer_process import Explorer, dbshow, fresh_folder, make_book

CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM = "/usr/bin/chromium"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", "--window-size=1280,900", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def wait_ready(driver, cursor, length):
    """Waits until the page shows the answer for ply `cursor` of a line of `length`."""
    WebDriverWait(driver, 20).until(
        lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-ready") == f"{cursor}:{length}")


def table_counts(driver):
    """{uci: (w, d, b) or None} as the move table shows them."""
    rows = {}
    for row in driver.find_elements(By.CSS_SELECTOR, "#moves tbody tr"):
        counts = [row.find_element(By.CSS_SELECTOR, f"td.{cls}").text.split()[0] for cls in ["white", "draws", "black"]]
        rows[row.get_attribute("data-uci")] = None if counts[0] == "-" else tuple(int(n) for n in counts)
    return rows


def total_text(counts):
    """The summary line of a position with these counts (White, Draw, Black), as dbshow finds them."""
    if counts is None:
        return "No games in the database reach this position."
    games = sum(counts)
    parts = [f"{name} {n} ({100 * n / games:.1f}%)" for name, n in zip(["White", "Draw", "Black"], counts)]
    return ("1 game" if games == 1 else f"{games} games") + ": " + ", ".join(parts)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


GLYPHS = {"k": "\u265A", "q": "\u265B", "r": "\u265C", "b": "\u265D", "n": "\u265E", "p": "\u265F"}


def board_of_fen(fen):
    """{square: colour + glyph} of a FEN's placement, as the board draws it."""
    pieces = {}
    for i, row in enumerate(fen.split()[0].split("/")):
        file = 0
        for c in row:
            if c.isdigit():
                file += int(c)
            else:
                pieces["abcdefgh"[file] + str(8 - i)] = ("w" if c.isupper() else "b") + GLYPHS[c.lower()]
                file += 1
    return pieces


def position(server, moves, fen=""):
    query = {"moves": ",".join(moves)}
    if fen:
        query["fen"] = fen
    with urllib.request.urlopen(server.url + "api/position?" + urllib.parse.urlencode(query), timeout=20) as res:
        return json.load(res)


def check_page_shows(driver, server, moves, cursor, fen=""):
    """Board, table, line, FEN box and URL all show ply `cursor` of the line."""
    wait_ready(driver, cursor, len(moves))
    answer = position(server, moves[:cursor], fen)
    shown = driver.execute_script("""
        return {board: [...document.querySelectorAll('#board text.piece')].map(t =>
                  [t.dataset.square, (t.classList.contains('white-piece') ? 'w' : 'b') + t.textContent]),
                moves: [...document.querySelectorAll('a.move')].map(a => a.dataset.uci),
                line: document.getElementById('line').textContent,
                fen: document.getElementById('fen').value,
                query: new URLSearchParams(location.search)};""")
    where = f"ply {cursor} of {moves}"
    check(dict(shown["board"]) == board_of_fen(answer["fen"]), f"board at {where}")
    check(sorted(shown["moves"]) == sorted(m["uci"] for m in answer["moves"]), f"moves at {where}")
    check(shown["line"] == (answer["line"] or "(start of the line)"), f"line at {where}: {shown['line']}")
    check(shown["fen"] == answer["fen"], f"FEN box at {where}")
    query = urllib.parse.parse_qs(urllib.parse.urlsplit(driver.current_url).query)
    check(query.get("moves", [""])[0] == ",".join(moves), f"URL moves at {where}: {driver.current_url}")
    check(query.get("ply", [str(len(moves))])[0] == str(cursor), f"URL ply at {where}: {driver.current_url}")
    check(query.get("fen", [""])[0] == fen, f"URL fen at {where}: {driver.current_url}")


def run(binary, work, driver):
    folder = fresh_folder(os.path.join(work, "book"))
    make_book(binary, folder)
    server = Explorer(binary, folder)
    try:
        driver.get(server.url)
        wait_ready(driver, 0, 0)
        line = ["e2e4", "c7c5", "g1f3"]
        for ply, uci in enumerate(line, 1):
            driver.find_element(By.CSS_SELECTOR, f'#moves tbody tr[data-uci="{uci}"]').click()
            wait_ready(driver, ply, ply)
        check(driver.find_element(By.ID, "line").text == "1. e4 c5 2. Nf3", "line after three clicks")

        # Every row as dbshow prints the position after its move; the summary as after the line.
        shown = table_counts(driver)
        check(len(shown) > 20, f"every legal move listed: {len(shown)}")
        total = dbshow(binary, folder, line)
        check(driver.find_element(By.ID, "total").text == total_text(total),
              f"summary total: {driver.find_element(By.ID, 'total').text} for {total}")
        for uci in ["d7d6", "b8c6", "e7e6", "a7a6", "h7h5"]:
            check(shown[uci] == dbshow(binary, folder, line + [uci]), f"row {uci}: {shown[uci]}")

        driver.find_element(By.ID, "back").click()
        wait_ready(driver, 2, 3)
        check(driver.find_element(By.ID, "line").text == "1. e4 c5", "line after going back")
        driver.save_screenshot(os.path.join(work, "explorer.png"))

        # A piece dragged from g1 to f3 plays the move too.
        board = driver.find_element(By.ID, "board")
        knight = driver.find_element(By.CSS_SELECTOR, 'text.piece[data-square="g1"]')
        target = driver.find_element(By.CSS_SELECTOR, 'rect[data-square="f3"]')
        ActionChains(driver).drag_and_drop(knight, target).perform()
        wait_ready(driver, 3, 3)
        check(board.find_element(By.CSS_SELECTOR, 'text.piece[data-square="f3"]').text == "\u265E", "knight on f3")

        # A FEN that does not parse is refused on the page; the position stays.
        fen = driver.find_element(By.ID, "fen")
        fen.clear()
        fen.send_keys("not a position")
        driver.find_element(By.ID, "setfen").click()
        WebDriverWait(driver, 20).until(lambda d: "not a FEN" in d.find_element(By.ID, "error").text)
        check(driver.find_element(By.ID, "line").text == "1. e4 c5 2. Nf3", "position kept after a bad FEN")

        walk_the_line_in_the_url(driver, server)
        quick_steps_leave_the_page_on_the_last(driver, server)
        keyboard(driver, server)
    finally:
        server.stop()


def walk_the_line_in_the_url(driver, server):
    driver.get(server.url)
    wait_ready(driver, 0, 0)
    line = ["d2d4", "d7d5", "c2c4"]
    for ply, uci in enumerate(line, 1):
        driver.find_element(By.CSS_SELECTOR, f'a.move[data-uci="{uci}"]').click()
        check_page_shows(driver, server, line[:ply], ply)
    # The browser's Back and Forward walk the line; a reload keeps it.
    driver.back()
    check_page_shows(driver, server, line[:2], 2)
    driver.back()
    check_page_shows(driver, server, line[:1], 1)
    driver.forward()
    check_page_shows(driver, server, line[:2], 2)
    driver.refresh()
    check_page_shows(driver, server, line[:2], 2)
    # A link to a ply inside a line opens there, with the rest of the line ahead.
    driver.get(server.url + "?moves=" + ",".join(line) + "&ply=1")
    check_page_shows(driver, server, line, 1)
    driver.find_element(By.ID, "forward").click()
    check_page_shows(driver, server, line, 2)
    driver.refresh()
    check_page_shows(driver, server, line, 2)
    # A FEN and moves after it, and a link that does not parse: its error over the start.
    fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"
    driver.get(server.url + "?fen=" + urllib.parse.quote(fen) + "&moves=e2e4")
    check_page_shows(driver, server, ["e2e4"], 1, fen)
    driver.get(server.url + "?moves=e2e5")
    WebDriverWait(driver, 20).until(lambda d: "e2e5" in d.find_element(By.ID, "error").text)
    check_page_shows(driver, server, [], 0)


def quick_steps_leave_the_page_on_the_last(driver, server):
    line = ["e2e4", "c7c5", "g1f3", "d7d6", "d2d4", "c5d4", "f3d4", "g8f6", "b1c3", "a7a6"]
    driver.get(server.url + "?moves=" + ",".join(line))
    check_page_shows(driver, server, line, len(line))
    cursor = len(line)
    for trial in range(12):
        # Many steps in one task: the answers come back in any order.
        back, ahead = (7, 3) if cursor >= 7 else (2, 5)
        driver.execute_script(f"""
            for (let i = 0; i < {back}; i++) document.getElementById('back').click();
            for (let i = 0; i < {ahead}; i++) document.getElementById('forward').click();""")
        cursor = min(max(cursor - back, 0) + ahead, len(line))
        check_page_shows(driver, server, line, cursor)
        time.sleep(0.3)   # room for a stray late answer to show itself
        check_page_shows(driver, server, line, cursor)
    # A row clicked is a move from the position shown.
    uci = driver.find_element(By.CSS_SELECTOR, "#moves tbody tr").get_attribute("data-uci")
    driver.find_element(By.CSS_SELECTOR, "#moves tbody tr").click()
    played = line if line[cursor] == uci else line[:cursor] + [uci]
    check_page_shows(driver, server, played, cursor + 1)


def keyboard(driver, server):
    driver.get(server.url + "?moves=e2e4,e7e5,g1f3")
    check_page_shows(driver, server, ["e2e4", "e7e5", "g1f3"], 3)
    # Enter in the FEN box sets it.
    fen = "4k3/8/8/8/8/8/4P3/4K3 w - - 0 1"
    box = driver.find_element(By.ID, "fen")
    box.clear()
    box.send_keys(fen + Keys.ENTER)
    check_page_shows(driver, server, [], 0, fen)
    # Arrow keys in the FEN box move its caret, not the line.
    driver.get(server.url + "?moves=e2e4,e7e5,g1f3")
    check_page_shows(driver, server, ["e2e4", "e7e5", "g1f3"], 3)
    driver.find_element(By.ID, "fen").send_keys(Keys.ARROW_LEFT)
    time.sleep(0.3)
    check_page_shows(driver, server, ["e2e4", "e7e5", "g1f3"], 3)
    # With the Engine box ticked (and focused), the arrow keys walk the line.
    driver.find_element(By.ID, "engineon").click()
    ActionChains(driver).send_keys(Keys.ARROW_LEFT).perform()
    check_page_shows(driver, server, ["e2e4", "e7e5", "g1f3"], 2)
    ActionChains(driver).send_keys(Keys.ARROW_LEFT, Keys.ARROW_LEFT).perform()
    check_page_shows(driver, server, ["e2e4", "e7e5", "g1f3"], 0)
    ActionChains(driver).send_keys(Keys.END).perform()
    check_page_shows(driver, server, ["e2e4", "e7e5", "g1f3"], 3)
    # Tab from there reaches the moves; Enter plays one, and the keyboard stays among them.
    ActionChains(driver).send_keys(Keys.TAB).perform()
    focused = driver.switch_to.active_element
    check(focused.get_attribute("class") == "move", f"Tab reaches a move: {focused.tag_name}")
    uci = focused.get_attribute("data-uci")
    focused.send_keys(Keys.ENTER)
    check_page_shows(driver, server, ["e2e4", "e7e5", "g1f3", uci], 4)
    check(driver.switch_to.active_element.get_attribute("class") == "move", "focus stays on the moves")
    driver.find_element(By.ID, "engineon").click()


def main_with(run_test, screenshot):
    """Runs run_test(binary, work, driver) in a fresh headless browser; 77 when one is missing."""
    binary, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in [CHROMIUM, CHROMEDRIVER]:
        if not os.path.exists(tool):
            print(f"skipped: {tool} is not installed")
            return 77
    os.makedirs(work, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="profile-", dir=work)
    driver = start_browser(profile)
    try:
        run_test(binary, work, driver)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print("ok; screenshot:", os.path.join(work, screenshot)) if screenshot else print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main_with(run, "explorer.png"))
