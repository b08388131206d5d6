#!/usr/bin/env python3
"""Runs the README's database set-up as an operator would paste it.

The ```sql blocks of the README's "## Database" section are run, in order and
as one script, through the mariadb client on the private test server (the
settings that `scripts/db start` exports), from the repository folder so that
their SOURCE lines find the schema. The database and user names are replaced by
throwaway ones first, so nothing the other tests use is touched. Then each user
the block creates logs in with the block's password and tries what its program
needs: the writer reads, writes, deletes and changes the schema; the web server
reads and marks sessions finished, and may not insert.

Exit status 0 when all of it works; otherwise the failing step and the client's
message. Without the database settings it fails and says so: it never passes
without having run.
"""

import argparse
import os
import re
import subprocess
import sys

SECTION = "## Database"
# The README's names, replaced by throwaway ones: the database and the two users.
NAME = re.compile(r"(?<![\w/.-])velmora(_web)?(?![\w-])")
USER = re.compile(r"CREATE USER '([^']+)'@'([^']+)' IDENTIFIED BY '([^']*)'")


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def sql_blocks(readme_text):
    """The ```sql blocks between the Database heading and the next heading of its level."""
    start = readme_text.find(f"\n{SECTION}\n")
    if start < 0:
        fail(f'the README has no "{SECTION}" section')
    end = readme_text.find("\n## ", start + len(SECTION) + 2)
    section = readme_text[start : end if end >= 0 else len(readme_text)]
    blocks = re.findall(r"^```sql\n(.*?)^```$", section, flags=re.S | re.M)
    if not blocks:
        fail(f'the "{SECTION}" section has no ```sql block')
    return "\n".join(blocks)


def client(env, *args, user=None, password=None, database=None, script=None, cwd=None):
    """Runs the mariadb client on the test server's socket; returns (status, output)."""
    command = ["mariadb", "--no-defaults", "-S", env["socket"], "-u", user or env["user"], "--batch"]
    command.append(f"--password={password if password is not None else env['password']}")
    command += list(args)
    if database:
        command.append(database)
    done = subprocess.run(command, input=script, text=True, capture_output=True, cwd=cwd, timeout=120)
    return done.returncode, (done.stdout + done.stderr).strip()


def admin(env, script, cwd=None):
    status, output = client(env, script=script, cwd=cwd)
    if status != 0:
        fail(f"as the administrator:\n{script}\n{output}")
    return output


def expect(env, user, password, database, statement, allowed):
    status, output = client(env, "-e", statement, user=user, password=password, database=database)
    if (status == 0) != allowed:
        verdict = "was refused" if allowed else "was allowed"
        fail(f"{user}: {statement!r} {verdict}: {output}")
    print(f"ok: {user}: {'allowed' if allowed else 'refused'}: {statement}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repo", required=True, help="the repository folder (holds README.md and data/)")
    options = parser.parse_args()

    env = {key: os.environ.get(f"VELMORA_TEST_DB_{key.upper()}") for key in ("socket", "user", "password")}
    if not all(env.values()):
        fail("no test database: run eval \"$(scripts/db start)\" first (VELMORA_TEST_DB_SOCKET, _USER, _PASSWORD)")

    with open(os.path.join(options.repo, "README.md"), encoding="utf-8") as readme:
        block = sql_blocks(readme.read())

    prefix = f"velmora_readme_{os.getpid()}"
    script = NAME.sub(lambda m: prefix + (m.group(1) or ""), block)
    users = USER.findall(script)
    if len(users) != 2:
        fail(f"expected the writer's and the web server's CREATE USER in the block, found {len(users)}")
    (writer, writer_host, writer_password), (web, web_host, web_password) = users

    def drop_all():
        admin(env, f"DROP DATABASE IF EXISTS `{prefix}`;"
                   f" DROP USER IF EXISTS '{writer}'@'{writer_host}', '{web}'@'{web_host}';")

    drop_all()
    try:
        status, output = client(env, script=script, cwd=options.repo)
        if status != 0:
            fail(f"the README's block did not run as pasted:\n{output}")
        print("ok: the README's block ran as pasted")

        version = admin(env, f"SELECT version FROM `{prefix}`.schema_info")
        if "1.3" not in version.split():
            fail(f"the block left schema_info at {version!r}, not 1.3")
        print("ok: the schema is at version 1.3")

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
            expect(env, writer, writer_password, prefix, statement, allowed)
        for statement, allowed in [
            ("SELECT COUNT(*) FROM session", True),
            ("UPDATE session SET is_finished = 1 WHERE session_id = 0", True),
            (car, False),
            ("DELETE FROM session WHERE session_id = 0", False),
        ]:
            expect(env, web, web_password, prefix, statement, allowed)
    finally:
        drop_all()
    print("PASS: the README's database block")


if __name__ == "__main__":
    main()
