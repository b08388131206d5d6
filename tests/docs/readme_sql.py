#!/usr/bin/env python3
"""Runs the README's database set-up as an operator would.

The README's "## Database" section creates the database and loads the schema
with two shell lines (the ``` block that names data/schema/), then creates the
accounts with a ```sql block. Both run here through the mariadb client on the
private test server (the settings that `scripts/db start` exports), from the
repository folder, with "sudo mariadb" standing for the administrator's client
and the database and user names replaced by throwaway ones, so nothing the
other tests use is touched.

- Both steps run twice, and the second run keeps what the first stored; on a
  database of another schema version the schema load stops before creating
  anything.
- After each run each account logs in with the block's password and tries
  what its program needs: the writer reads, writes, deletes and changes the
  schema; the web server reads and sets a session's is_finished, and may
  change no other column, insert nothing and delete nothing.
- The block runs once more with the accounts' host part 127.0.0.1, as the
  README says for a database reached over TCP, over accounts that an earlier
  version of the block made (which let the web server update every column of
  session): the web server's account then holds the same grants as one the
  block made on a fresh server, and is refused the same changes.
- With --http, VelmoraHttp then starts with http.example.toml and that web
  server's account over TCP and answers every route of docs/api.md
  (readme_http.py).

Exit status 0 when all of it works; otherwise the failing step and the client's
message. Without the database settings it fails and says so: it never passes
without having run.
"""

import argparse
import os
import re
import shlex
import subprocess
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from readme_http import check_web_server, fail  # noqa: E402

SECTION = "## Database"
# The README's names, replaced by throwaway ones: the database and the two users.
NAME = re.compile(r"(?<![\w/.-])velmora(_web)?(?![\w-])")
USER = re.compile(r"CREATE USER (?:IF NOT EXISTS )?'([^']+)'@'([^']+)' IDENTIFIED BY '([^']*)'")
# The host part of every account in the block.
LOCAL_ACCOUNT = re.compile(r"'@'localhost'")
GUARD = "the_database_holds_another_schema_version"
CREATE_USER = re.compile(r"^CREATE USER [^;]*;$", re.M)
# The grants of an earlier version of the README's block (its CREATE USER
# lines were the block's): the web server could update every column of session.
EARLIER_GRANTS = """
GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, INDEX ON velmora.* TO 'velmora'@'localhost';
GRANT SELECT ON velmora.* TO 'velmora_web'@'localhost';
GRANT UPDATE ON velmora.session TO 'velmora_web'@'localhost';
"""
# What the web server may and may not do to the rows: its one write, the close
# of a stale session, and every other kind of change.
WEB_SERVER_STATEMENTS = [
    ("SELECT COUNT(*) FROM session", True),
    ("UPDATE session SET is_finished = 1 WHERE session_id = 0 AND (is_finished IS NULL OR is_finished <> 1)"
     " AND last_activity < UTC_TIMESTAMP(6) - INTERVAL 60 SECOND", True),
    ("UPDATE session SET name = 'renamed' WHERE session_id = 0", False),
    ("UPDATE session SET http_port = 1 WHERE session_id = 0", False),
    ("UPDATE session SET is_finished = 0, finish_time = '1970-01-01 00:00:00' WHERE session_id = 0", False),
    ("UPDATE session SET last_activity = UTC_TIMESTAMP(6) WHERE session_id = 0", False),
    ("UPDATE car SET car_class = 'GT4' WHERE car_id = 0", False),
    ("INSERT INTO car (name, manufacturer, car_class) VALUES ('readme_car', 'm', 'GT3')", False),
    ("INSERT INTO session (event_id, type, name, last_activity, http_port) VALUES (0, 0, 'x', UTC_TIMESTAMP(6), 1)",
     False),
    ("DELETE FROM session WHERE session_id = 0", False),
]


def database_section(readme_text):
    start = readme_text.find(f"\n{SECTION}\n")
    if start < 0:
        fail(f'the README has no "{SECTION}" section')
    end = readme_text.find("\n## ", start + len(SECTION) + 2)
    return readme_text[start : end if end >= 0 else len(readme_text)]


def sql_blocks(section):
    """The ```sql blocks of the Database section, as one script."""
    blocks = re.findall(r"^```sql\n(.*?)^```$", section, flags=re.S | re.M)
    if not blocks:
        fail(f'the "{SECTION}" section has no ```sql block')
    return "\n".join(blocks)


def schema_commands(section):
    """The shell block of the Database section that loads data/schema/."""
    for block in re.findall(r"^```\n(.*?)^```$", section, flags=re.S | re.M):
        if "data/schema/" in block:
            return block
    fail(f'the "{SECTION}" section has no shell block that loads data/schema/')


def client_command(env, user=None, password=None, tcp=False):
    """The mariadb client on the test server's socket (or its TCP port), as the administrator by default."""
    where = ["-h", "127.0.0.1", "-P", env["port"], "--protocol=TCP"] if tcp else ["-S", env["socket"]]
    command = ["mariadb", "--no-defaults", *where, "-u", user or env["user"], "--batch"]
    return command + [f"--password={password if password is not None else env['password']}"]


def client(env, *args, user=None, password=None, database=None, script=None, cwd=None, tcp=False):
    """Runs the mariadb client; returns (status, output)."""
    command = client_command(env, user, password, tcp) + list(args)
    if database:
        command.append(database)
    done = subprocess.run(command, input=script, text=True, capture_output=True, cwd=cwd, timeout=120)
    return done.returncode, (done.stdout + done.stderr).strip()


def admin(env, script, cwd=None):
    status, output = client(env, script=script, cwd=cwd)
    if status != 0:
        fail(f"as the administrator:\n{script}\n{output}")
    return output


def expect(env, account, database, statement, allowed, tcp=False):
    user, password = account
    status, output = client(env, "-e", statement, user=user, password=password, database=database, tcp=tcp)
    if (status == 0) != allowed:
        verdict = "was refused" if allowed else "was allowed"
        fail(f"{user}: {statement!r} {verdict}: {output}")
    print(f"ok: {user}: {'allowed' if allowed else 'refused'}: {statement}")


def load_schema(env, commands, repo):
    """The README's shell lines with "sudo mariadb" standing for the administrator's client; returns (status, output)."""
    admin_client = " ".join(shlex.quote(part) for part in client_command(env))
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", commands.replace("sudo mariadb", admin_client)],
                          text=True, capture_output=True, cwd=repo, timeout=120)
    return done.returncode, (done.stdout + done.stderr).strip()


def run_setup(env, setup, repo, what):
    commands, accounts = setup
    status, output = load_schema(env, commands, repo)
    if status != 0:
        fail(f"the README's schema load did not run {what}:\n{output}")
    status, output = client(env, script=accounts, cwd=repo)
    if status != 0:
        fail(f"the README's accounts block did not run {what}:\n{output}")
    print(f"ok: the README's database set-up ran {what}")


def check_grants(env, database, writer, web, tcp=False):
    car = "INSERT INTO car (name, manufacturer, car_class) VALUES ('readme_car', 'm', 'GT3')"
    for statement, allowed in [
        ("SELECT COUNT(*) FROM stint_lap", True),
        (car, True),
        ("UPDATE car SET car_class = 'GT4' WHERE name = 'readme_car'", True),
        ("DELETE FROM car WHERE name = 'readme_car'", True),
        ("ALTER TABLE car ADD INDEX readme_probe (car_class)", True),
        ("ALTER TABLE car DROP INDEX readme_probe", True),
        ("CREATE TABLE readme_probe (id BIGINT PRIMARY KEY)", True),
    ]:
        expect(env, writer, database, statement, allowed, tcp)
    admin(env, f"DROP TABLE `{database}`.readme_probe")
    for statement, allowed in WEB_SERVER_STATEMENTS:
        expect(env, web, database, statement, allowed, tcp)


def web_grants(env, user, host):
    """The web server's account's grants, with its host part left out, so accounts at two hosts compare."""
    lines = admin(env, f"SHOW GRANTS FOR '{user}'@'{host}'").splitlines()[1:]
    return sorted(line.replace(f"`{user}`@`{host}`", "<account>") for line in lines)


def check_reruns(env, setup, repo, database, writer, web):
    """Twice keeps the rows and the grants; a database of another version is refused untouched."""
    run_setup(env, setup, repo, "as written")
    check_grants(env, database, writer, web)
    version = admin(env, f"SELECT version FROM `{database}`.schema_info")
    if "1.4" not in version.split():
        fail(f"the set-up left schema_info at {version!r}, not 1.4")
    print("ok: the schema is at version 1.4")
    expect(env, writer, database, "INSERT INTO car (name, manufacturer, car_class) VALUES ('kept', 'm', 'GT3')", True)

    run_setup(env, setup, repo, "a second time")
    if admin(env, f"SELECT COUNT(*) FROM `{database}`.car WHERE name = 'kept'").split()[-1] != "1":
        fail("the second run did not keep the row stored after the first")
    print("ok: the second run kept the rows and the schema")
    check_grants(env, database, writer, web)

    # A database of schema 1.2 (without the table 1.3 added): the schema file must not add it.
    admin(env, f"DROP TABLE `{database}`.track_best_lap; UPDATE `{database}`.schema_info SET version = '1.2'")
    status, output = load_schema(env, setup[0], repo)
    if status == 0 or GUARD not in output:
        fail(f"the schema loaded into a database of schema 1.2 without naming {GUARD}:\n{output}")
    if "track_best_lap" in admin(env, f"SHOW TABLES FROM `{database}` LIKE 'track_best_lap'"):
        fail("the schema file created a table of 1.3 in a database of schema 1.2")
    print(f"ok: a database of schema 1.2 is refused untouched ({GUARD})")
    admin(env, f"DROP DATABASE `{database}`")


def check_upgrade(env, setup, repo, database, writer, web, earlier_accounts):
    """The block over accounts an earlier version of it made (at 127.0.0.1): the
    web server's account ends with the grants of a fresh one."""
    admin(env, earlier_accounts)
    expect(env, web, database, "UPDATE session SET name = 'renamed' WHERE session_id = 0", True, tcp=True)
    run_setup(env, setup, repo, "over the accounts of the earlier block")
    check_grants(env, database, writer, web, tcp=True)
    fresh, upgraded = web_grants(env, web[0], "localhost"), web_grants(env, web[0], "127.0.0.1")
    if fresh != upgraded:
        fail("the upgraded web server's account holds other grants than a fresh one:\n"
             + "\n".join(upgraded) + "\nnot\n" + "\n".join(fresh))
    print("ok: the upgraded web server's account holds the grants of a fresh one")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repo", required=True, help="the repository folder (holds README.md and data/)")
    parser.add_argument("--http", help="VelmoraHttp to start with http.example.toml and the web server's account")
    options = parser.parse_args()

    keys = ("socket", "port", "user", "password")
    env = {key: os.environ.get(f"VELMORA_TEST_DB_{key.upper()}") for key in keys}
    if not all(env.values()):
        fail("no test database: run eval \"$(scripts/db start)\" first (VELMORA_TEST_DB_SOCKET, _PORT, _USER, _PASSWORD)")

    with open(os.path.join(options.repo, "README.md"), encoding="utf-8") as readme:
        section = database_section(readme.read())
    block = sql_blocks(section)

    prefix = f"velmora_readme_{os.getpid()}"

    def rename(text):
        return NAME.sub(lambda m: prefix + (m.group(1) or ""), text)

    commands, script = rename(schema_commands(section)), rename(block)
    users = USER.findall(script)
    if len(users) != 2:
        fail(f"expected the writer's and the web server's CREATE USER in the block, found {len(users)}")
    (writer, host, writer_password), (web, web_host, web_password) = users
    if host != "localhost" or web_host != "localhost":
        fail(f"the block's accounts are for {host} and {web_host}, not localhost")
    tcp_script = LOCAL_ACCOUNT.sub("'@'127.0.0.1'", script)
    web_user = USER.findall(block)[1][0]

    def drop_all():
        admin(env, f"DROP DATABASE IF EXISTS `{prefix}`; DROP USER IF EXISTS"
                   f" '{writer}'@'localhost', '{web}'@'localhost', '{writer}'@'127.0.0.1', '{web}'@'127.0.0.1';")

    drop_all()
    try:
        writer_account, web_account = (writer, writer_password), (web, web_password)
        check_reruns(env, (commands, script), options.repo, prefix, writer_account, web_account)
        run_setup(env, (commands, script), options.repo, "on an empty database again")
        check_grants(env, prefix, writer_account, web_account)
        earlier = "\n".join(CREATE_USER.findall(tcp_script)) + LOCAL_ACCOUNT.sub("'@'127.0.0.1'",
                                                                                 rename(EARLIER_GRANTS))
        check_upgrade(env, (commands, tcp_script), options.repo, prefix, writer_account, web_account, earlier)
        if options.http:
            def as_writer(sql):
                status, output = client(env, user=writer, password=writer_password, database=prefix, script=sql,
                                        tcp=True)
                if status != 0:
                    fail(f"the writer's account could not run over TCP:\n{sql}\n{output}")

            check_web_server(options.repo, options.http, prefix, env["port"], as_writer, lambda sql: admin(env, sql),
                             web_user, (web, web_password))
    finally:
        drop_all()
    print("PASS: the README's database block")


if __name__ == "__main__":
    main()
