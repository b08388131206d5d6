"""The demo in a real browser: scripts/run --demo (database, writer against the
simulated race server replaying a race, VelmoraHttp serving html/) and
headless Chromium opening every page, waiting for its data and checking what
it shows against the database and the JSON API, with no console error.

    demo_in_browser.py --repo REPO --build BUILD_DIR --out OUTPUT_DIR

Screenshots of the live page and the results page are kept in OUTPUT_DIR
(live.png, result.png), with the demo's output and the programs' logs.
"""

import argparse
import os
import shutil
import sys
import traceback
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from demo import Demo  # noqa: E402
from webdriver import Browser, wait_for  # noqa: E402

# Generous for a busy two-core machine: every wait ends once its condition holds.
START_TIMEOUT = 300     # database start, programs start, writer and race server meet
PAGE_TIMEOUT = 90       # a page has loaded its data
LAP_TIMEOUT = 150       # the next lap is driven and shown
REPLAY_TIMEOUT = 600    # the whole replay
DEMO_SETTINGS = {"DEMO_SESSION": "race", "DEMO_DRIVERS": "3", "DEMO_LAPS": "4", "DEMO_LAP_TIME": "20",
                 "DEMO_SPEED": "1"}


def lap_time(ms):
    """As the pages write lap times: m:ss.mmm, '-' for none."""
    if not ms or ms <= 0:
        return "-"
    return f"{ms // 60000}:{(ms % 60000) / 1000:06.3f}"


def race_gap(value):
    if value is None or value < 0:
        return ""
    if value % 2 == 0:
        return f"+{value / 2 / 1000:.3f}"
    laps = (value - 1) // 2
    return f"+{laps} {'lap' if laps == 1 else 'laps'}"


def page_ready(browser):
    return browser.run("return document.body.dataset.ready") == "yes"


class BrowserTest:
    def __init__(self, demo, browser, site, out):
        self.demo = demo
        self.browser = browser
        self.site = site
        self.out = out
        session, event = demo.sql("SELECT session_id, event_id FROM `session` ORDER BY session_id DESC LIMIT 1")[0]
        self.session = int(session)
        self.event = int(event)

    # ---- helpers ----

    def open(self, path):
        self.browser.open(self.site + path)
        state = wait_for(f"{path} to load", lambda: self.browser.run(
            "const state = document.body.dataset.ready; return state === 'yes' || state === 'failed' ? state : null"),
            PAGE_TIMEOUT)
        status = self.browser.run("return document.getElementById('status').textContent")
        assert state == "yes", f"{path} failed: {status}"

    def no_console_errors(self, page):
        errors = self.browser.console_errors()
        assert not errors, f"console errors on {page}: {errors}"

    def user_names(self):
        return {int(u): name for u, name in self.demo.sql("SELECT user_id, name FROM `user`")}

    def laps_by_user(self):
        """Completed laps of each driver in the session, from the lap rows."""
        return {int(u): int(n) for u, n in self.demo.sql(
            "SELECT st.user_id, COUNT(l.stint_lap_id) FROM session_stint st "
            f"LEFT JOIN stint_lap l ON l.stint_id = st.session_stint_id WHERE st.session_id = {self.session} "
            "GROUP BY st.user_id")}

    def table_rows(self, selector):
        return self.browser.run("""
            return [...document.querySelectorAll(arguments[0])].map((tr) => ({
                data: {...tr.dataset}, cells: [...tr.cells].map((td) => td.textContent.trim())}));""", selector)

    # ---- the pages ----

    def live_page(self):
        """Rows match the database while laps are driven, and change as they are."""
        self.open(f"/ac/event/{self.event}/live")

        def agrees_with_database():
            rows = self.table_rows("#leaderboard tbody tr")
            shown = {int(r["data"]["userId"]): int(r["cells"][4]) for r in rows}
            recorded = self.laps_by_user()
            if not rows or shown != recorded:
                return None
            # Read after the rows agree: a driver who joined since the page
            # opened is stored by now.
            names = self.user_names()
            for r in rows:
                assert r["cells"][2] == names[int(r["data"]["userId"])], f"driver name {r['cells'][2]!r}"
            markers = self.browser.run(
                "return [...document.querySelectorAll('#cars .car')].map((m) => m.getAttribute('transform'))")
            return {"laps": sum(shown.values()), "markers": markers}

        first = wait_for("the live laps to match the lap rows", agrees_with_database, LAP_TIMEOUT)
        assert first["markers"], "no car on the track map"
        later = wait_for("another lap, shown as in the database",
                         lambda: (lambda now: now if now and now["laps"] > first["laps"] else None)(
                             agrees_with_database()), LAP_TIMEOUT)
        assert later["markers"] != first["markers"], "the cars did not move on the track map"

        # The map's sections call the page's tooltip functions.
        tooltip = self.browser.run("""
            const section = document.querySelector('#map .map-section');
            if (!section) return null;
            section.dispatchEvent(new MouseEvent('mousemove', {bubbles: true, clientX: 50, clientY: 60}));
            const tip = document.getElementById('map-tooltip');
            const shown = {name: section.dataset.sectionName, text: tip.textContent, hidden: tip.hidden};
            section.dispatchEvent(new MouseEvent('mouseout', {bubbles: true}));
            shown.hiddenAfter = tip.hidden;
            return shown;""")
        assert tooltip, "the track map has no sections"
        assert tooltip["text"] == tooltip["name"] and not tooltip["hidden"] and tooltip["hiddenAfter"], tooltip
        self.browser.screenshot(os.path.join(self.out, "live.png"))
        self.no_console_errors("the live page")
        self.browser.open("about:blank")  # before the demo stops the writer

    def events_page(self):
        self.open("/")
        sections = self.browser.run("""
            return [...document.querySelectorAll('section.event')].map((s) => ({
                id: Number(s.dataset.eventId), name: s.querySelector('h2').textContent,
                sessions: [...s.querySelectorAll('tr[data-session-id]')].map((tr) => Number(tr.dataset.sessionId))}));""")
        events = self.demo.sql("SELECT event_id, name FROM `event` ORDER BY event_id DESC")
        assert [(s["id"], s["name"]) for s in sections] == [(int(e), n) for e, n in events], sections
        listed = [s["session_id"] for s in self.demo.api(self.site, f"event/{self.event}/sessions", "sessions")]
        assert sections[0]["sessions"] == listed, (sections[0]["sessions"], listed)
        self.no_console_errors("the events page")

    def results_page(self):
        """The classification that the API answers, with the database's names and laps."""
        self.open(f"/ac/event/{self.event}/result#session={self.session}")
        standings = self.demo.api(self.site, f"session/{self.session}/race/result/standings", "standings")
        rows = self.table_rows("#classification tbody tr")
        names = self.user_names()
        laps = self.laps_by_user()
        assert len(rows) == len(standings) > 0, (rows, standings)
        for row, entry in zip(rows, standings):
            user = int(row["data"]["userId"])
            assert (user, int(row["data"]["carId"])) == (entry["user_id"], entry["car_id"]), (row, entry)
            assert row["cells"][1] == names[user], row
            assert int(row["cells"][3]) == entry["laps"] == laps[user], (row, entry, laps)
            assert int(row["cells"][4]) == entry["valid_laps"], (row, entry)
            assert row["cells"][5] == lap_time(entry["total_time"]), (row, entry)
            assert row["cells"][6] == race_gap(entry.get("gap")), (row, entry)
            assert row["cells"][7] == race_gap(entry.get("interval")), (row, entry)

        sectors = self.demo.api(self.site, f"session/{self.session}/result/sectors", "sectors")
        for key in ("sector1", "sector2", "sector3"):
            shown = [int(r["data"]["userId"]) for r in self.table_rows(f"#{key} tbody tr")]
            assert shown == [e["user_id"] for e in sectors[key]], (key, shown, sectors[key])
        chart = self.demo.api(self.site, f"session/{self.session}/race/result/laps", "laps")
        shown = self.table_rows("#lap-chart tbody tr")
        assert [int(r["data"]["userId"]) for r in shown] == [e["user_id"] for e in chart], (shown, chart)
        for row, entry in zip(shown, chart):
            assert [c.split(" ")[0] for c in row["cells"][2:2 + len(entry["lap_times"])]] == \
                [lap_time(t) for t in entry["lap_times"]], (row, entry)
        stints = self.browser.run("return document.querySelectorAll('.stints').length")
        assert stints == len(standings), stints
        self.browser.screenshot(os.path.join(self.out, "result.png"))
        self.no_console_errors("the results page")
        return standings

    def best_laps_page(self):
        self.open(f"/bestlap#event={self.event}")
        cars = ",".join(str(c["car_id"]) for c in self.demo.api(self.site, f"event/{self.event}/cars", "cars"))
        answer = self.demo.api(self.site, f"bestlap/event/{self.event}/cars/{cars}/page/1/entries/20", "bestlaps")
        rows = self.table_rows("#bestlaps tbody tr")
        assert [int(r["data"]["lapId"]) for r in rows] == [lap["lap_id"] for lap in answer["laps"]], (rows, answer)
        times = {int(lap): int(t) for lap, t in self.demo.sql(
            "SELECT stint_lap_id, time FROM stint_lap WHERE stint_lap_id IN "
            f"({','.join(r['data']['lapId'] for r in rows) or '0'})")}
        names = self.user_names()
        for row in rows:
            assert row["cells"][3] == lap_time(times[int(row["data"]["lapId"])]), row
            assert row["cells"][1] == names[int(row["data"]["userId"])], row
        assert rows, "no best laps shown"
        self.no_console_errors("the best-laps page")

    def driver_page(self, user):
        self.open(f"/driver#user={user}")
        name = self.browser.run("return document.getElementById('title').textContent")
        totals = self.browser.run("""
            return Object.fromEntries([...document.querySelectorAll('#totals li')].map(
                (li) => [li.dataset.total, li.querySelector('b').textContent]));""")
        laps, valid = self.demo.sql(f"SELECT SUM(laps), SUM(valid_laps) FROM session_stint WHERE user_id = {user}")[0]
        assert name == self.user_names()[user], name
        assert (int(totals["laps"]), int(totals["valid_laps"])) == (int(laps), int(valid)), (totals, laps, valid)
        self.no_console_errors("the driver page")

    def analysis_page(self):
        """/analysis goes to the newest lap with telemetry; its blob is decoded."""
        self.open("/analysis")
        lap, size = self.demo.sql("SELECT lap_id, LENGTH(telemetry) FROM lap_telemetry ORDER BY lap_id DESC LIMIT 1")[0]
        assert urllib.parse.urlparse(self.browser.url()).path == f"/analysis/lap/{lap}", self.browser.url()
        samples = self.browser.run("return document.getElementById('lap-1').dataset.samples")
        assert int(samples) == (int(size) - 8) // 17 > 0, (samples, size)
        time_ms = int(self.demo.sql(f"SELECT time FROM stint_lap WHERE stint_lap_id = {lap}")[0][0])
        shown = self.table_rows("#summary-1 tbody tr")
        assert ["Lap time", lap_time(time_ms)] in [r["cells"] for r in shown], shown
        points = self.browser.run("return document.querySelector('#speed-chart polyline').getAttribute('points')")
        assert len(points.split(" ")) == int(samples), len(points.split(" "))
        self.no_console_errors("the analysis page")


def run_checks(test, demo):
    results = []

    def check(name, action, *args):
        try:
            value = action(*args)
            results.append((name, None))
            print(f"PASS {name}", flush=True)
            return value
        except Exception:  # every check runs; each failure is told in full
            results.append((name, traceback.format_exc()))
            print(f"FAIL {name}\n{traceback.format_exc()}", flush=True)
            return None

    check("live page: rows follow the laps driven", test.live_page)
    check("the replay ends", demo.wait_for_line, r"^Replay done", REPLAY_TIMEOUT)
    check("events page: events and sessions", test.events_page)
    standings = check("results page: the API's classification", test.results_page)
    check("best-laps page", test.best_laps_page)
    winner = standings[0]["user_id"] if standings else int(demo.sql("SELECT MIN(user_id) FROM `user`")[0][0])
    check("driver page", test.driver_page, winner)
    check("analysis page: the telemetry blob", test.analysis_page)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repo", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    demo = Demo(os.path.abspath(args.repo), os.path.abspath(args.build), os.path.join(out, "demo"), DEMO_SETTINGS)
    browser = None
    results = []
    try:
        site = demo.wait_for_line(r"web pages:\s+(http://\S+?)/?$", START_TIMEOUT).group(1)
        demo.wait_for_line(r"Open the live page: ", START_TIMEOUT)
        browser = Browser(os.path.join(out, "chromium-profile"), os.path.join(out, "chromedriver.log"))
        results = run_checks(BrowserTest(demo, browser, site, out), demo)
    except Exception:
        results.append(("the demo and the browser start", traceback.format_exc()))
        print(f"FAIL the demo and the browser start\n{traceback.format_exc()}", flush=True)
    finally:
        if browser:
            browser.quit()
        demo.stop()
        shutil.rmtree(os.path.join(out, "chromium-profile"), ignore_errors=True)

    failed = [name for name, error in results if error]
    print(f"Screenshots and the demo's output: {out}")
    print(f"{len(results) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
