#!/usr/bin/env python3
"""Installs a build as the README's install step does and checks the result.

`cmake --install BUILD --prefix <a temporary folder>` (its name holds a space
and a "%", which the units must quote and escape), then: the programs, data/,
html/ and both example configurations are there; the two systemd units in
lib/systemd/system run the installed programs from the installed folder with
their own configuration files, each as its own user, and hold the lines the
README shows of them; `systemd-analyze verify` accepts them without a word.

Then the README's commands that create the users, folders and configuration
files run on that folder, as root, with the cache folder in the temporary
folder too. The users they would add are not created: two user and group ids
that nobody on this machine has stand for them (chown and install take
numbers). Each file and folder must have the owner and mode listed below, and
acting as each unit's user (its ids, no other group) the test tries what the
program may and may not do: read its own configuration but not the other's,
write neither, write logs/, and for the cache: the writer writes, the web
server reads what the writer wrote and writes nothing. The commands then run
once more over the files and folders as the earlier version of those steps
left them (all the writer's user's, the configurations mode 600), as the
README's upgrade says, and must leave the same owners and modes.

What verify checks here: the units' syntax and settings, and that the
programs they start exist and are executable. It does not check that the
users exist (this test creates nothing outside its temporary folder).
Where systemd-analyze is not installed, or the test does not run as root (the
commands change owners), that part is skipped with a message (exit status 77,
which CTest reports as skipped) after everything else passed.
"""

import argparse
import grp
import os
import pwd
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile

SKIPPED = 77
WRITER, WEB = "velmora-writer.service", "velmora-http.service"
UNITS = {WRITER: ("VelmoraWriter", "config.toml", "velmora"),
         WEB: ("VelmoraHttp", "http.toml", "velmora-web")}
SETUP_SECTION = "## Set up beside a real race server"
# The README's folders, as its set-up commands name them.
README_PREFIX, README_CACHE = "/opt/velmora", "/var/cache/velmora"
ADDUSER = re.compile(r"^\s*(?:sudo\s+)?adduser --system --group\b.*?\s(\S+)\s*$", re.M)
INSTALLED = ["VelmoraWriter", "VelmoraHttp", "VelmoraTool", "config.example.toml", "http.example.toml",
             "data/schema/velmora-schema.sql", "data/migration/velmora-1.2-to-1.3.sql",
             "data/migration/down/velmora-1.3-to-1.2.sql", "html/index.html"]


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def settings(unit_text):
    """Key -> value of a unit's lines (the last one of a key wins, as for these keys in systemd)."""
    found = {}
    for line in unit_text.splitlines():
        match = re.match(r"^([A-Za-z]+)=(.*)$", line)
        if match:
            found[match.group(1)] = match.group(2)
    return found


def readme_unit_lines(repo, prefix):
    """The lines of the README's excerpt of the writer's unit, for `prefix` instead of /opt/velmora."""
    with open(os.path.join(repo, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    match = re.search(r"/opt/velmora/lib/systemd/system/velmora-writer\.service`:\n\n```\n(.*?)^```$", text,
                      flags=re.S | re.M)
    if not match:
        fail("the README shows no excerpt of /opt/velmora/lib/systemd/system/velmora-writer.service")
    return match.group(1).replace("/opt/velmora", prefix.replace("%", "%%")).splitlines()


def check_unit(path, prefix, program, config, user):
    with open(path, encoding="utf-8") as unit:
        text = unit.read()
    if "@" in text:
        fail(f"{path} holds a placeholder that was not filled in:\n{text}")
    found = settings(text)
    command = [part.replace("%%", "%") for part in shlex.split(found.get("ExecStart", ""))]
    expected = {
        "WorkingDirectory": prefix.replace("%", "%%"),
        "User": user,
        "Restart": "on-failure",
        "WantedBy": "multi-user.target",
    }
    for key, value in expected.items():
        if found.get(key) != value:
            fail(f"{path}: {key}={found.get(key)!r}, not {value!r}")
    if command != [os.path.join(prefix, program), os.path.join(prefix, config)]:
        fail(f"{path}: ExecStart runs {command}, not the installed {program} with {config}")
    print(f"ok: {os.path.basename(path)} runs {program} {config} in the installed folder as {user}")
    return text


def setup_commands(repo):
    """The README's shell block that adds the programs' users (step 3 of its set-up)."""
    with open(os.path.join(repo, "README.md"), encoding="utf-8") as readme:
        text = readme.read()
    start = text.find(f"\n{SETUP_SECTION}\n")
    end = text.find("\n## ", start + 1)
    for block in re.findall(r"^```\n(.*?)^```$", text[start:end], flags=re.S | re.M):
        if ADDUSER.search(block):
            return block
    fail(f'the README\'s "{SETUP_SECTION}" has no shell block that adds the users with adduser --system --group')


def unused_id(taken):
    """A number that is neither a user's nor a group's id here, nor in `taken`."""
    for number in range(50000 + os.getpid() % 5000, 60000):
        if number in taken:
            continue
        try:
            pwd.getpwuid(number)
            continue
        except KeyError:
            pass
        try:
            grp.getgrgid(number)
            continue
        except KeyError:
            return number
    fail("no unused user and group id")


def standing_ids(block):
    """An unused id for each user (and its group) that the README's adduser lines would add: name -> id."""
    ids = {}
    for name in ADDUSER.findall(block):
        ids[name] = unused_id(set(ids.values()))
    return ids


def run_setup(block, prefix, cache, ids, what):
    """Runs the README's commands on `prefix` and `cache`, the ids standing for the users."""
    commands = ADDUSER.sub("", block).replace(README_CACHE, "\0cache\0").replace(README_PREFIX, "\0prefix\0")
    for name in sorted(ids, key=len, reverse=True):
        commands = re.sub(rf"(?<![\w/.-]){re.escape(name)}(?![\w/.-])", str(ids[name]), commands)
    commands = re.sub(r"\bsudo\s+", "", commands)
    commands = commands.replace("\0cache\0", shlex.quote(cache)).replace("\0prefix\0", shlex.quote(prefix))
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", commands], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        fail(f"the README's set-up commands failed {what}:\n{commands}\n{done.stdout}{done.stderr}")
    print(f"ok: the README's set-up commands ran {what}, with ids {ids} standing for the users")


def as_earlier_steps_left_it(prefix, cache, writer):
    """The files and folders as the earlier set-up left them: everything the
    writer's user's, the configurations mode 600, the folders 750."""
    for path, mode in [(os.path.join(prefix, "config.toml"), 0o600), (os.path.join(prefix, "http.toml"), 0o600),
                       (os.path.join(prefix, "logs"), 0o750), (cache, 0o750)]:
        os.chown(path, writer, writer)
        os.chmod(path, mode)


def check_owners(prefix, cache, ids, users):
    """The owner, group and mode of what the commands set up."""
    writer, web = ids[users[WRITER]], ids[users[WEB]]
    for path, owner, group, mode in [
        (os.path.join(prefix, "config.toml"), 0, writer, 0o640),
        (os.path.join(prefix, "http.toml"), 0, web, 0o640),
        (os.path.join(prefix, "logs"), writer, web, 0o1770),
        (cache, writer, web, 0o2750),
        (prefix, 0, 0, 0o755),
    ]:
        found = os.stat(path)
        if (found.st_uid, found.st_gid, stat.S_IMODE(found.st_mode)) != (owner, group, mode):
            fail(f"{path} is {found.st_uid}:{found.st_gid} {stat.S_IMODE(found.st_mode):o}, not {owner}:{group} {mode:o}")
        print(f"ok: {os.path.relpath(path, os.path.dirname(prefix))}: {owner}:{group} {mode:o}")


def check_access(prefix, cache, ids, users):
    """What each unit's user may do, tried as that user (its ids, no other group,
    systemd's default umask)."""
    config, http = os.path.join(prefix, "config.toml"), os.path.join(prefix, "http.toml")
    writer_log, web_log = os.path.join(prefix, "logs", "writer.log"), os.path.join(prefix, "logs", "http.log")
    track_map = os.path.join(cache, "live-track-maps", "map_t_c.svg")
    read, append = 'cat -- "$1" >/dev/null', ': >>"$1"'
    replace = 'printf x >"$1.new" && mv -f -- "$1.new" "$1"'
    create = 'mkdir -p -- "$(dirname -- "$1")" && printf x >"$1"'
    for unit, action, command, path, allowed in [
        (WRITER, "read", read, config, True),
        (WRITER, "read", read, http, False),
        (WRITER, "write", append, config, False),
        (WRITER, "replace", replace, config, False),
        (WEB, "read", read, http, True),
        (WEB, "read", read, config, False),
        (WEB, "write", append, http, False),
        (WEB, "replace", replace, http, False),
        (WRITER, "create", create, writer_log, True),
        (WEB, "create", create, web_log, True),
        (WEB, "remove", 'rm -f -- "$1"', writer_log, False),
        (WRITER, "create", create, track_map, True),
        (WEB, "read", read, track_map, True),
        (WEB, "create", create, os.path.join(cache, "cars", "badge_k.png"), False),
        (WEB, "write", append, track_map, False),
    ]:
        user = ids[users[unit]]
        done = subprocess.run(["sh", "-c", command, "sh", path], user=user, group=user, extra_groups=[], umask=0o022,
                              capture_output=True, text=True, timeout=60)
        if (done.returncode == 0) != allowed:
            fail(f"{users[unit]} ({user}) {'could not' if allowed else 'could'} {action} {path}: {done.stderr.strip()}")
        print(f"ok: {users[unit]} {'may' if allowed else 'may not'} {action} {os.path.relpath(path, os.path.dirname(prefix))}")
    if not os.path.isfile(writer_log):
        fail(f"{writer_log} was removed by the web server's user")


def verify(paths):
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("SKIP: systemd-analyze is not installed: the units' syntax was not verified (everything else passed)")
        sys.exit(SKIPPED)
    done = subprocess.run([analyze, "verify", *paths], capture_output=True, text=True, timeout=120)
    output = (done.stdout + done.stderr).strip()
    if done.returncode != 0 or output:
        fail(f"systemd-analyze verify (status {done.returncode}):\n{output}")
    print("ok: systemd-analyze verify accepts both units")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repo", required=True, help="the repository folder")
    parser.add_argument("--build", required=True, help="the build folder to install from")
    options = parser.parse_args()

    os.umask(0o022)  # sudo's, with which the README installs
    top = tempfile.mkdtemp(prefix="velmora-install-")
    prefix = os.path.join(top, "opt velmora 100%")
    try:
        done = subprocess.run(["cmake", "--install", options.build, "--prefix", prefix], capture_output=True,
                              text=True, timeout=600)
        if done.returncode != 0:
            fail(f"cmake --install failed:\n{done.stdout}{done.stderr}")
        for name in INSTALLED:
            if not os.path.isfile(os.path.join(prefix, name)):
                fail(f"{name} was not installed")
        for program in ("VelmoraWriter", "VelmoraHttp", "VelmoraTool"):
            if not os.access(os.path.join(prefix, program), os.X_OK):
                fail(f"{program} was installed without execute permission")
        print(f"ok: cmake --install put the programs, data/, html/ and the examples into {prefix}")

        unit_dir = os.path.join(prefix, "lib", "systemd", "system")
        paths = [os.path.join(unit_dir, unit) for unit in UNITS]
        texts = {unit: check_unit(path, prefix, *UNITS[unit]) for unit, path in zip(UNITS, paths)}
        missing = [line for line in readme_unit_lines(options.repo, prefix)
                   if line not in texts[WRITER].splitlines()]
        if missing:
            fail("the README's excerpt of the writer's unit has lines the installed unit lacks:\n" + "\n".join(missing))
        print("ok: the installed writer's unit holds the README's excerpt")

        block = setup_commands(options.repo)
        users = {unit: settings(texts[unit])["User"] for unit in UNITS}
        added = ADDUSER.findall(block)
        if sorted(added) != sorted(users.values()):
            fail(f"the README adds the users {added}, the units run as {sorted(users.values())}")
        if os.geteuid() == 0:
            # The service users must reach the installed folder and the cache through it.
            os.chmod(top, 0o755)
            cache = os.path.join(top, "var cache velmora")
            ids = standing_ids(block)
            run_setup(block, prefix, cache, ids, "on a new installation")
            check_owners(prefix, cache, ids, users)
            check_access(prefix, cache, ids, users)
            # Run again over an installation of the earlier steps, as the README's upgrade says.
            as_earlier_steps_left_it(prefix, cache, ids[users[WRITER]])
            run_setup(block, prefix, cache, ids, "over an installation of the earlier steps")
            check_owners(prefix, cache, ids, users)
        verify(paths)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    if os.geteuid() != 0:
        print("SKIP: not root: the README's set-up commands (they change owners) were not run (everything else passed)")
        sys.exit(SKIPPED)
    print("PASS: the installation, its systemd units and the README's set-up commands")


if __name__ == "__main__":
    main()
