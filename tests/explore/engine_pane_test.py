"""The explorer page's engine pane in headless chromium: switched on it
shows the engine's lines (score, depth, SAN) within a few seconds; a move
played on the page restarts the analysis for the new position, and after
quick steps the lines are those of the last one; switched off it stops. Exits 77 (skipped) when chromium, chromedriver or selenium
is missing.
Usage: engine_pane_test.py ZELMOT_BINARY WORK_FOLDER"""

import os
import re
import sys

from explorer_process import Explorer, fresh_folder

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

from browser_test import check, main_with, wait_ready

SCORE = re.compile(r"^(?:[+-]?\d+\.\d\d|#-?\d+)$")
DEPTH = re.compile(r"^d\d+$")


def engine_lines(driver):
    """(score, depth, line) of every engine line shown."""
    # Read in one go: the pane is redrawn with every event.
    return [tuple(row) for row in driver.execute_script(
        "return [...document.querySelectorAll('#enginelines .eline')]"
        ".map(r => [...r.querySelectorAll('span')].map(s => s.textContent));")]


def wait_lines(driver, starts, seconds=20):
    """Waits for engine lines that start with `starts` ("1. " or "1... ")."""
    def shown(d):
        lines = engine_lines(d)
        good = all(len(l) == 3 and SCORE.match(l[0]) and DEPTH.match(l[1]) and l[2].startswith(starts) for l in lines)
        return lines if lines and good else None
    return WebDriverWait(driver, seconds).until(shown)


def run(binary, work, driver):
    folder = fresh_folder(os.path.join(work, "empty"))
    server = Explorer(binary, folder)
    try:
        driver.get(server.url)
        wait_ready(driver, 0, 0)
        check(driver.find_element(By.ID, "enginestate").text == "off", "the pane starts off")
        check(not engine_lines(driver), "no lines while off")

        driver.find_element(By.ID, "engineon").click()
        lines = wait_lines(driver, "1. ")
        check(1 <= len(lines) <= 3, f"up to three lines: {lines}")

        # A move played on the page: the lines are for Black now.
        driver.find_element(By.CSS_SELECTOR, 'a.move[data-uci="e2e4"]').click()
        wait_ready(driver, 1, 1)
        lines = wait_lines(driver, "1... ")
        WebDriverWait(driver, 20).until(lambda d: len(engine_lines(d)) == 3)
        check(len(set(l[2].split()[1] for l in engine_lines(driver))) == 3, "three different first moves")
        driver.save_screenshot(os.path.join(work, "engine-pane.png"))

        # Quick steps through a line: the lines shown are those of the last position.
        line = ["d2d4", "g8f6", "c2c4", "e7e6", "g1f3", "d7d5"]
        driver.get(server.url + "?moves=" + ",".join(line))
        wait_ready(driver, 6, 6)
        driver.find_element(By.ID, "engineon").click()
        wait_lines(driver, "4. ")
        for back, ahead, starts in [(5, 2, "2... "), (1, 4, "4. "), (4, 0, "2. ")]:
            driver.execute_script(f"""
                for (let i = 0; i < {back}; i++) document.getElementById('back').click();
                for (let i = 0; i < {ahead}; i++) document.getElementById('forward').click();""")
            wait_lines(driver, starts)
            legal = {a.text for a in driver.find_elements(By.CSS_SELECTOR, "a.move")}
            for l in engine_lines(driver):
                first = l[2].split()[1]
                check(first in legal, f"engine line {l[2]} from the position shown ({sorted(legal)})")

        driver.find_element(By.ID, "engineon").click()
        WebDriverWait(driver, 10).until(lambda d: d.find_element(By.ID, "enginestate").text == "off")
        check(not engine_lines(driver), "no lines once off")
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main_with(run, "engine-pane.png"))
