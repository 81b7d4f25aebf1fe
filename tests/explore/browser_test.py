"""The explorer's page in headless chromium: three moves played by clicking
the move table, the table's counts against "dbshow", a step back, a move
dragged on the board, a refused FEN, and a screenshot in the work folder.
Exits 77 (skipped) when chromium, chromedriver or selenium is missing.
Usage: browser_test.py ZELMOT_BINARY WORK_FOLDER"""

import os
import shutil
import sys
import tempfile

from explorer_process import Explorer, dbshow, fresh_folder, make_book

CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM = "/usr/bin/chromium"

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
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
    finally:
        server.stop()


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
    print("ok; screenshot:", os.path.join(work, screenshot))
    return 0


if __name__ == "__main__":
    sys.exit(main_with(run, "explorer.png"))
