"""VelmoraHttp with the web server's own configuration and read-only account.

The configuration is http.example.toml with the keys an operator sets (as the
README's install steps say) and the test server's address; the account is the
one the README's database block created for the web server. The writer's
account stores a small set of rows first: an event with a race whose writer
went silent ten minutes ago (which the web server marks finished, the one
write its account may do), a team event, a stint, a lap with telemetry, a pit
stop. Then every route of docs/api.md must answer 200, the silent session must
be finished, and the web server's log must hold no error.
"""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import tomllib
import zlib

START_TIMEOUT = 120  # generous for a busy two-core machine; the wait ends once it answers
ROUTE = re.compile(r"^### `(/api/ac/[^`]*)`", re.M)
PLACEHOLDER = re.compile(r"\{(?:int|string):([a-z_]+)\}")
# What each route value names in the rows below.
VALUES = {
    "event_id": "1", "event_ids": "1,2", "session_id": "1", "session_stint_id": "1", "stint_lap_id": "1",
    "lap_id": "1", "user_id": "1", "user_ids": "1,2", "car_id": "1", "car_ids": "1", "car_list": "1",
    "track_id": "1", "team_id": "1", "team_ids": "1", "page_id": "1", "per_page": "20",
}

ROWS = """
INSERT INTO track_config (track_config_id, track_name, config_name, display_name, country, city, length)
  VALUES (1, 'readme_track', '', 'Readme Track', 'Italy', 'Town', 1600);
INSERT INTO event (event_id, server_name, track_config_id, name, team_event, active)
  VALUES (1, 'Readme server', 1, 'Readme cup', 0, 1), (2, 'Readme server', 1, 'Readme team cup', 1, 1);
INSERT INTO user (user_id, name, prev_name, steam64_id, country)
  VALUES (1, 'Ann', '', 76561198000000001, 'DE'), (2, 'Bob', '', 76561198000000002, 'IT');
INSERT INTO car (car_id, display_name, name, manufacturer, car_class)
  VALUES (1, 'Readme GT', 'readme_gt', 'Readme', 'GT3');
INSERT INTO session (session_id, event_id, type, track_time, name, start_time, weather, air_temp, road_temp,
                     start_grip, current_grip, is_finished, last_activity, http_port)
  VALUES (1, 1, 2, '0', 'Race', UTC_TIMESTAMP(6) - INTERVAL 1 HOUR, '3_clear', 21.5, 30, 0.97, 0.98, 0,
          UTC_TIMESTAMP(6) - INTERVAL 10 MINUTE, 11001),
         (2, 2, 2, '0', 'Race', UTC_TIMESTAMP(6) - INTERVAL 1 HOUR, '3_clear', 21.5, 30, 0.97, 0.98, 1,
          UTC_TIMESTAMP(6) - INTERVAL 10 MINUTE, 11001);
INSERT INTO team (team_id, event_id, name, team_no, car_id, livery_name, active, created_at)
  VALUES (1, 2, 'Red', 1, 1, 'red', 1, UTC_TIMESTAMP(6));
INSERT INTO team_member (team_member_id, team_id, user_id, role, active, created_at)
  VALUES (1, 1, 1, 'driver', 1, UTC_TIMESTAMP(6));
INSERT INTO session_stint (session_stint_id, user_id, team_member_id, session_id, car_id, game_car_id, laps,
                           valid_laps, best_lap_id, is_finished, started_at)
  VALUES (1, 1, 0, 1, 1, 0, 1, 1, 1, 0, UTC_TIMESTAMP(6) - INTERVAL 50 MINUTE),
         (2, 1, 1, 2, 1, 0, 1, 1, 2, 1, UTC_TIMESTAMP(6) - INTERVAL 50 MINUTE);
INSERT INTO stint_lap (stint_lap_id, stint_id, sector_1, sector_2, sector_3, grip, tyre, time, cuts, crashes,
                       car_crashes, max_speed, avg_speed, finished_at)
  VALUES (1, 1, 30000, 30000, 30000, 0.97, 'M', 90000, 0, 0, 0, 250, 170, UTC_TIMESTAMP(6) - INTERVAL 20 MINUTE),
         (2, 2, 30000, 30000, 30000, 0.97, 'M', 90000, 0, 0, 0, 250, 170, UTC_TIMESTAMP(6) - INTERVAL 20 MINUTE);
INSERT INTO track_best_lap (track_config_id, car_id, user_id, stint_lap_id, time, sector_1, sector_2, sector_3,
                            grip, tyre, max_speed, finished_at)
  VALUES (1, 1, 1, 1, 90000, 30000, 30000, 30000, 0.97, 'M', 250, UTC_TIMESTAMP(6) - INTERVAL 20 MINUTE);
INSERT INTO lap_telemetry (lap_id, telemetry)
  VALUES (1, UNHEX('01000000400600000000003F030000C842000020410000A0C0'));
INSERT INTO session_feed (session_id, type, detail, time)
  VALUES (1, 12, '{"user_id":1,"team_id":0,"car_id":1,"pit_time":25000}', UTC_TIMESTAMP(6) - INTERVAL 30 MINUTE);
"""


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def set_key(text, section, key, value):
    """The example with `key` of `section` set, as an operator uncomments and edits it."""
    header = text.find(f"\n[{section}]\n") if section else 0
    if header < 0:
        fail(f"http.example.toml has no [{section}] section")
    line = re.compile(rf"^(# ?)?{re.escape(key)} = .*$", re.M)
    match = line.search(text, header)
    next_section = text.find("\n[", header + 1)
    if not match or (section == "" and next_section >= 0 and match.start() > next_section):
        fail(f"http.example.toml does not list {section + '.' if section else ''}{key}")
    return text[: match.start()] + f"{key} = {json.dumps(value)}" + text[match.end() :]


def configuration(repo, folder, port, db_port, database, readme_user, web):
    """http.example.toml as an operator fills it in, pointed at the test server over TCP."""
    user, password = web
    with open(os.path.join(repo, "http.example.toml"), encoding="utf-8") as example:
        text = example.read()
    if tomllib.loads(text).get("database", {}).get("user") != readme_user:
        fail(f"http.example.toml does not set database.user to the README's {readme_user}")
    for section, key, value in [
        ("", "game.path", os.path.join(folder, "game")),
        ("app.server", "cache.path", os.path.join(folder, "cache")),
        ("app.server", "host", "127.0.0.1"),
        ("app.server", "port", port),
        ("app.server", "threads", 2),
        ("database", "host", "127.0.0.1"),
        ("database", "port", int(db_port)),
        ("database", "user", user),
        ("database", "schema", database),
        ("database", "password", password),
    ]:
        text = set_key(text, section, key, value)
    return text


def free_port():
    """A port nobody listens on now, below the ephemeral range."""
    for port in range(21000 + os.getpid() % 8000, 32000):
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    fail("no free port")


def get(port, target):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        connection.request("GET", target)
        answer = connection.getresponse()
        return answer.status, answer.getheader("Content-Encoding"), answer.read()
    finally:
        connection.close()


def wait_until_serving(process, port, log_dir):
    deadline = time.monotonic() + START_TIMEOUT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            if get(port, "/api/ac/events")[0] == 200:
                return True
        except OSError:
            pass
        time.sleep(0.2)
    process.kill()
    fail(f"VelmoraHttp did not answer within {START_TIMEOUT} s; its log is in {log_dir}")


def start(binary, folder, configuration_for):
    """Starts VelmoraHttp with the configuration for a free port (another, should a
    program take it first); returns (process, port)."""
    config = os.path.join(folder, "http.toml")
    for _ in range(3):
        port = free_port()
        with open(config, "w", encoding="utf-8") as out:
            out.write(configuration_for(port))
        with open(os.path.join(folder, "http.out"), "wb") as out:
            process = subprocess.Popen([binary, config], cwd=folder, stdout=out, stderr=subprocess.STDOUT)
        if wait_until_serving(process, port, folder):
            return process, port
    with open(os.path.join(folder, "http.out"), encoding="utf-8", errors="replace") as out:
        fail(f"VelmoraHttp with http.example.toml did not start:\n{out.read()}")


def answer_text(encoding, body):
    return zlib.decompressobj(-15).decompress(body) if encoding == "deflate" else body


def ask_every_route(repo, port):
    with open(os.path.join(repo, "docs", "api.md"), encoding="utf-8") as reference:
        patterns = ROUTE.findall(reference.read())
    if not patterns:
        fail("docs/api.md lists no route")
    for pattern in patterns:
        names = PLACEHOLDER.findall(pattern)
        unknown = [name for name in names if name not in VALUES]
        if unknown:
            fail(f"{pattern}: no value for {', '.join(unknown)} in this test")
        target = PLACEHOLDER.sub(lambda m: VALUES[m.group(1)], pattern)
        status, encoding, body = get(port, target)
        if status != 200:
            fail(f"{target} answered {status} to the web server's account: {body[:300]!r}")
        if encoding == "deflate" and json.loads(answer_text(encoding, body)).get("status") != "success":
            fail(f"{target} answered {answer_text(encoding, body)[:300]!r}")
    print("ok: every route of docs/api.md answered 200 to the web server's account")


def check_logs(folder, password):
    logs = [os.path.join(folder, "logs", name) for name in sorted(os.listdir(os.path.join(folder, "logs")))]
    for path in logs + [os.path.join(folder, "http.out")]:
        with open(path, encoding="utf-8", errors="replace") as log:
            text = log.read()
        errors = [line for line in text.splitlines() if "[error]" in line or "[critical]" in line]
        if errors:
            fail(f"{path} holds errors:\n" + "\n".join(errors[:20]))
        if password in text:
            fail(f"{path} holds the database password")


def check_web_server(repo, binary, database, db_port, as_writer, as_admin, readme_user, web):
    """as_writer(script) and as_admin(script) run SQL as the writer's account
    (over TCP) and as the administrator; web is the web server's (user, password)."""
    as_writer(ROWS)
    folder = tempfile.mkdtemp(prefix="velmora-readme-http-")
    os.makedirs(os.path.join(folder, "game"))
    process, port = start(binary, folder,
                          lambda port: configuration(repo, folder, port, db_port, database, readme_user, web))
    try:
        ask_every_route(repo, port)
    finally:
        process.terminate()
        process.wait(timeout=30)
    if as_admin(f"SELECT is_finished FROM `{database}`.session WHERE session_id = 1").split()[-1] != "1":
        fail("the web server did not mark the silent session finished with its account")
    print("ok: the web server marked the silent session finished (UPDATE of is_finished)")
    check_logs(folder, web[1])
    print("ok: VelmoraHttp ran with http.example.toml and the read-only account, its log without errors")
    shutil.rmtree(folder)  # kept when a check fails, for its log
