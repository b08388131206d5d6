#!/usr/bin/env python3
"""The page visits of bench/league_night.sh, written for bench_LeagueNightClient.

Usage: league_night_visits.py BASE_URL OUT LIVE RACE TRACK EVENT DRIVERS

  LIVE     the running sessions as EVENT:SESSION,EVENT:SESSION,...
  RACE     the finished 24 h race as EVENT:SESSION
  TRACK    the track layout whose best laps are shown
  EVENT    the event whose best laps are shown
  DRIVERS  the big driver first, then ordinary ones: ID,ID,...

Each visit asks for what the front end's page (html/js) asks for, step by
step as its Promise.all calls go: the page and its files, then its API
calls; the names of drivers, cars and teams the answers refer to are asked
for by id list as the page's name cache does. The ids are read from the
answers the server gives now (so the live sessions must have their drivers).

The mix, by weight (a share of the visits, not of the requests):
  events page (the 50 newest events, each with its sessions)       20
  a running session's results, reloaded 6 times every 5 s          35
  the finished 24 h race's results (60 teams, 30,000 laps)          10
  best laps of the track, all 40 cars, page 1                       8
  best laps of the track, one class of 10 cars, last page           4
  best laps of the event                                             4
  the driver with 5,000 stints                                       5
  an ordinary driver                                                14
Standard library only.
"""
import json
import sys
import urllib.request
import zlib

BASE = ""
PER_PAGE = 20  # html/js/bestlap.js
MAX_EVENTS = 50  # html/js/index.js
RELOADS = 6
RELOAD_MS = 5000


def api(path):
    """The answer's payload of /api/ac/<path>; the body is raw DEFLATE when the server compressed it."""
    request = urllib.request.Request(BASE + "/api/ac/" + path, headers={"Accept-Encoding": "deflate"})
    with urllib.request.urlopen(request, timeout=60) as response:
        body = response.read()
        if response.headers.get("Content-Encoding") == "deflate":
            body = zlib.decompressobj(-15).decompress(body)
    answer = json.loads(body)
    if answer.get("status") != "success":
        raise SystemExit("league_night_visits: /api/ac/%s answered %s" % (path, answer))
    return answer


def ids(values, key):
    """Every positive number under `key` anywhere in the answers, in first-seen order."""
    found = []

    def walk(value):
        if isinstance(value, dict):
            for k, v in value.items():
                if k == key and isinstance(v, int) and v > 0 and v not in found:
                    found.append(v)
                walk(v)
        elif isinstance(value, list):
            for v in value:
                walk(v)
        elif isinstance(value, str) and value.startswith("{"):
            try:
                walk(json.loads(value))
            except ValueError:
                pass

    for value in values:
        walk(value)
    return found


def page(html_target, script):
    return [("page", html_target), ("css/js", "/css/velmora.css"), ("css/js", "/js/velmora.js"),
            ("css/js", "/js/" + script)]


def names(answers, kinds=("users", "cars", "teams")):
    step = []
    for kind, key in (("users", "user_id"), ("cars", "car_id"), ("teams", "team_id")):
        found = ids(answers, key)
        if kind in kinds and found:
            step.append((kind + " by id", "/api/ac/%s/%s" % (kind, ",".join(map(str, found)))))
    return step


def events_page():
    events = api("events")["events"]
    return [page("/", "index.js"),
            [("events", "/api/ac/events"), ("live events", "/api/ac/events/live"), ("tracks", "/api/ac/tracks")],
            [("event sessions", "/api/ac/event/%d/sessions" % e["event_id"]) for e in events[:MAX_EVENTS]]]


def results_page(event, session, prefix):
    """The results page of one session: the event, then the session's tables, its stints, the names."""
    info = api("session/%d" % session)["session"]
    race = info["type"] == "Race"
    kind = "race" if race else "qualifying" if info["type"] == "Qualifying" else "practice"
    tables = [("%s standings" % prefix, "session/%d/%s/result/standings" % (session, kind)),
              ("%s sectors" % prefix, "session/%d/result/sectors" % session)]
    if race:
        tables += [("%s lap chart" % prefix, "session/%d/race/result/laps" % session),
                   ("%s pit stops" % prefix, "session/%d/race/pitstops" % session)]
    answers = [api(path) for _, path in tables]
    standings = answers[0]["standings"]
    stints = []
    for entry in standings:
        if "team_id" in entry:
            stints.append(("%s stints" % prefix, "session/%d/result/stints/team/%d" % (session, entry["team_id"])))
        else:
            stints.append(("%s stints" % prefix, "session/%d/result/stints/user/%d/car/%d"
                           % (session, entry["user_id"], entry["car_id"])))
    answers += [api(path) for _, path in stints]
    return [page("/ac/event/%d/result" % event, "result.js"),
            [("event", "/api/ac/event/%d" % event), ("event sessions", "/api/ac/event/%d/sessions" % event)],
            [(label, "/api/ac/" + path) for label, path in tables],
            [(label, "/api/ac/" + path) for label, path in stints],
            names(answers)]


def best_laps_page(label, scope, scope_id, cars, page_number):
    path = "bestlap/%s/%d/cars/%s/page/%d/entries/%d" % (scope, scope_id, ",".join(map(str, cars)), page_number,
                                                          PER_PAGE)
    answer = api(path)
    cars_path = "/api/ac/event/%d/cars" % scope_id if scope == "event" else "/api/ac/cars"
    return [page("/bestlap", "bestlap.js"),
            [("events", "/api/ac/events"), ("tracks", "/api/ac/tracks")],
            [("cars", cars_path)],
            [(label, "/api/ac/" + path)],
            names([answer], ("users", "cars"))]


def driver_page(label, user):
    return [page("/driver", "driver.js"),
            [("user", "/api/ac/user/%d" % user), (label, "/api/ac/user/%d/summary" % user)]]


def write_visit(out, name, weight, steps, reloads=0, reload_from=0):
    out.write("visit %s %g %d %d %d\n" % (name, weight, reloads, RELOAD_MS, reload_from))
    for step in steps:
        if not step:
            continue
        out.write("step\n")
        for label, target in step:
            out.write("%s %s\n" % (label.replace(" ", "_"), target))
    out.write("end\n")


def main():
    global BASE
    if len(sys.argv) != 8:
        raise SystemExit(__doc__)
    BASE = sys.argv[1]
    live = [tuple(map(int, pair.split(":"))) for pair in sys.argv[3].split(",")]
    race_event, race_session = map(int, sys.argv[4].split(":"))
    track = int(sys.argv[5])
    event = int(sys.argv[6])
    drivers = [int(d) for d in sys.argv[7].split(",")]
    all_cars = [c["car_id"] for c in api("cars")["cars"]]
    classes = {}
    for car in api("cars/" + ",".join(map(str, all_cars)))["cars"]:
        classes.setdefault(car.get("car_class") or "", []).append(car["car_id"])
    one_class = max(classes.values(), key=len)
    event_cars = [c["car_id"] for c in api("event/%d/cars" % event)["cars"]]

    with open(sys.argv[2], "w") as out:
        write_visit(out, "events", 20, events_page())
        for live_event, live_session in live:
            # The page's tables and names again every few seconds while the session runs.
            write_visit(out, "live-%d" % live_session, 35.0 / len(live),
                        results_page(live_event, live_session, "live"), RELOADS, 2)
        write_visit(out, "race-24h", 10, results_page(race_event, race_session, "24h"))
        write_visit(out, "bestlaps-track-all", 8,
                    best_laps_page("best laps track, %d cars p1" % len(all_cars), "track", track, all_cars, 1))
        write_visit(out, "bestlaps-track-class", 4,
                    best_laps_page("best laps track, %d cars last page" % len(one_class), "track", track,
                                   one_class, 0))
        write_visit(out, "bestlaps-event", 4,
                    best_laps_page("best laps event", "event", event, event_cars, 1))
        write_visit(out, "driver-big", 5, driver_page("driver detail, big", drivers[0]))
        for user in drivers[1:]:
            write_visit(out, "driver-%d" % user, 14.0 / len(drivers[1:]), driver_page("driver detail", user))


if __name__ == "__main__":
    main()
