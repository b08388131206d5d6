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
numbers). Each unit's log folder is made as systemd makes what LogsDirectory=
names (owned by the unit's user and its group, with LogsDirectoryMode), under
the temporary folder. Each file and folder must have the owner and mode listed
below, and acting as each unit's user (its ids, no other group) the test tries
what the program may and may not do: read its own configuration but not the
other's, write neither; write its own log folder, but neither read, remove,
rename nor replace the other's logs, change the other's folder or put a link
where the other's next log goes; and for the cache: the writer writes, the
web server reads what the writer wrote and writes nothing. The installed
VelmoraHttp, run as its unit's user with the folder in LOGS_DIRECTORY as
systemd sets it, logs there; with a link put under its log name it refuses
to start and leaves the link's target alone.

The commands then run once more over the files and folders as an earlier
version left them (all the writer's user's, the configurations mode 600, the
cache's subfolders without the setgid bit and the badges and previews with
the mode of a content folder readable by its group only, which the web server
could not read), as the README's upgrade says, and must leave the same owners
and modes, the whole cache tree included: the web server then reads the
copies written before, and those the writer writes after.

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
import time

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
             "data/migration/velmora-1.3-to-1.4.sql", "data/migration/down/velmora-1.3-to-1.2.sql",
             "data/migration/down/velmora-1.4-to-1.3.sql", "html/index.html"]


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


# What an earlier writer left in the cache, as (path below the cache, mode; a
# folder's ends in "/"): folders made under the umask without the setgid bit,
# copies with the mode of a content file its group alone reads, maps and pit
# boundaries under the umask.
EARLIER_CACHE = [("cars/", 0o755), ("cars/badge_k.png", 0o640), ("tracks/", 0o755),
                 ("tracks/preview_t_c.png", 0o640), ("tracks/pit_boundary_t_c.pb", 0o644),
                 ("live-track-maps/", 0o755), ("live-track-maps/map_t_c.svg", 0o644)]


def as_earlier_steps_left_it(prefix, cache, writer):
    """The files and folders as the earlier set-up left them: everything the
    writer's user's, the configurations mode 600, the cache 750 with what an
    earlier writer put there (EARLIER_CACHE)."""
    for relative, mode in EARLIER_CACHE:
        path = os.path.join(cache, relative)
        if relative.endswith("/"):
            os.makedirs(path, exist_ok=True)
        else:
            with open(path, "w", encoding="utf-8") as file:
                file.write(f"written before: {relative}")
    for path, mode in [(os.path.join(prefix, "config.toml"), 0o600), (os.path.join(prefix, "http.toml"), 0o600),
                       (cache, 0o750)] + [(os.path.join(cache, relative), mode) for relative, mode in EARLIER_CACHE]:
        os.chown(path, writer, writer)
        os.chmod(path, mode)


def make_log_folders(top, texts, ids, users):
    """Each unit's log folder as systemd makes the one LogsDirectory= names, in
    `top` for /var/log: unit -> folder. Each unit has its own."""
    folders = {}
    for unit, text in texts.items():
        found = settings(text)
        name, mode = found.get("LogsDirectory", ""), found.get("LogsDirectoryMode", "")
        if not re.fullmatch(r"[\w.-]+", name) or not re.fullmatch(r"0[0-7]{3}", mode):
            fail(f"{unit} names no log folder of its own (LogsDirectory={name!r}, LogsDirectoryMode={mode!r})")
        folders[unit] = os.path.join(top, "var log", name)
        user = ids[users[unit]]
        os.makedirs(folders[unit])
        os.chown(folders[unit], user, user)
        os.chmod(folders[unit], int(mode, 8))
    if folders[WRITER] == folders[WEB]:
        fail(f"both units log into {folders[WRITER]}")
    names = sorted(os.path.basename(folder) for folder in folders.values())
    print(f"ok: each unit has a log folder of its own: {', '.join(names)}")
    return folders


def check_owners(prefix, cache, ids, users):
    """The owner, group and mode of what the commands set up."""
    writer, web = ids[users[WRITER]], ids[users[WEB]]
    for path, owner, group, mode in [
        (os.path.join(prefix, "config.toml"), 0, writer, 0o640),
        (os.path.join(prefix, "http.toml"), 0, web, 0o640),
        (prefix, 0, 0, 0o755),
    ]:
        check_owner(path, owner, group, mode, os.path.dirname(prefix))
    check_cache_tree(cache, writer, web)


def check_owner(path, owner, group, mode, top):
    found = os.lstat(path)
    if (found.st_uid, found.st_gid, stat.S_IMODE(found.st_mode)) != (owner, group, mode):
        fail(f"{path} is {found.st_uid}:{found.st_gid} {stat.S_IMODE(found.st_mode):o}, not {owner}:{group} {mode:o}")
    print(f"ok: {os.path.relpath(path, top)}: {owner}:{group} {mode:o}")


def check_cache_tree(cache, writer, web):
    """The cache and everything in it: the writer's, in the web server's group;
    folders 2750 (the setgid bit hands the group down), files 640."""
    top = os.path.dirname(cache)
    check_owner(cache, writer, web, 0o2750, top)
    for folder, subfolders, files in os.walk(cache):
        for name in subfolders:
            check_owner(os.path.join(folder, name), writer, web, 0o2750, top)
        for name in files:
            check_owner(os.path.join(folder, name), writer, web, 0o640, top)


READ, APPEND = 'cat -- "$1" >/dev/null', ': >>"$1"'
REPLACE = 'printf x >"$1.new" && mv -f -- "$1.new" "$1"'
CREATE = 'mkdir -p -- "$(dirname -- "$1")" && printf x >"$1"'
REMOVE, RENAME = 'rm -f -- "$1"', 'mv -f -- "$1" "$1.old"'
# What the writer does when it puts a file into the cache: the folders it
# makes take the unit's umask (and the cache's group and setgid bit), the file
# gets mode 640 whatever the umask.
WRITER_COPY = 'mkdir -p -- "$(dirname -- "$1")" && printf x >"$1" && chmod 640 -- "$1"'
# Each unit's umask, read from the installed units (main); systemd's default
# for a unit that sets none.
UMASKS = {}


def try_as(unit, users, ids, action, command, path, allowed, top):
    """Runs `command` on `path` as the unit's user (its ids, no other group,
    the unit's umask) and checks that it may or may not."""
    user = ids[users[unit]]
    done = subprocess.run(["sh", "-c", command, "sh", path], user=user, group=user, extra_groups=[],
                          umask=UMASKS.get(unit, 0o022), capture_output=True, text=True, timeout=60)
    if (done.returncode == 0) != allowed:
        fail(f"{users[unit]} ({user}) {'could not' if allowed else 'could'} {action} {path}: {done.stderr.strip()}")
    print(f"ok: {users[unit]} {'may' if allowed else 'may not'} {action} {os.path.relpath(path, top)}")


def check_access(prefix, cache, logs, ids, users):
    """What each unit's user may do with the configurations, the cache and the
    log folders."""
    top = os.path.dirname(prefix)
    config, http = os.path.join(prefix, "config.toml"), os.path.join(prefix, "http.toml")
    track_map = os.path.join(cache, "live-track-maps", "map_t_c.svg")
    for unit, action, command, path, allowed in [
        (WRITER, "read", READ, config, True),
        (WRITER, "read", READ, http, False),
        (WRITER, "write", APPEND, config, False),
        (WRITER, "replace", REPLACE, config, False),
        (WEB, "read", READ, http, True),
        (WEB, "read", READ, config, False),
        (WEB, "write", APPEND, http, False),
        (WEB, "replace", REPLACE, http, False),
        (WRITER, "create", CREATE, os.path.join(prefix, "logs", "velmora-writer.log"), False),
        (WEB, "create", CREATE, os.path.join(prefix, "logs", "velmora-http.log"), False),
        (WRITER, "create", WRITER_COPY, track_map, True),
        (WEB, "read", READ, track_map, True),
        (WEB, "create", CREATE, os.path.join(cache, "cars", "badge_k.png"), False),
        (WEB, "write", APPEND, track_map, False),
    ]:
        try_as(unit, users, ids, action, command, path, allowed, top)
    check_log_folders(logs, ids, users, track_map, top)


def check_log_folders(logs, ids, users, track_map, top):
    """Each user writes its own log folder and can do nothing to the other's:
    not read, remove, rename or replace a log, change the folder, nor put a
    link where the other's next log goes."""
    log = {unit: os.path.join(logs[unit], f"{os.path.splitext(unit)[0]}-2024-05-01-18-07.log") for unit in UNITS}
    for unit in UNITS:
        try_as(unit, users, ids, "create", CREATE, log[unit], True, top)
    for one, other in [(WRITER, WEB), (WEB, WRITER)]:
        next_log = os.path.join(logs[other], f"{os.path.splitext(other)[0]}-2024-05-01-18-08.log")
        for action, command, path in [
            ("read", READ, log[other]),
            ("write", APPEND, log[other]),
            ("remove", REMOVE, log[other]),
            ("rename", RENAME, log[other]),
            ("replace", REPLACE, log[other]),
            ("change the mode of", 'chmod 777 -- "$1"', logs[other]),
            ("put a link under the next log name", f'ln -s -- {shlex.quote(track_map)} "$1"', next_log),
        ]:
            try_as(one, users, ids, action, command, path, False, top)
        if not os.path.isfile(log[other]) or os.path.lexists(next_log):
            fail(f"{users[one]} changed what is in {logs[other]}")


def minute_stamp(seconds):
    return time.strftime("%Y-%m-%d-%H-%M", time.gmtime(seconds))


def check_web_server_logs(prefix, folder, cache, ids, users):
    """The installed VelmoraHttp, run as its unit's user in the installed
    folder with its http.toml (from the example: it ends for want of a
    password, after logging), logs into the folder named in LOGS_DIRECTORY;
    with a link under its log name it refuses to start and the link's target
    keeps its bytes."""
    user = ids[users[WEB]]
    environment = dict(os.environ, LOGS_DIRECTORY=folder)

    def run(env=environment):
        return subprocess.run([os.path.join(prefix, "VelmoraHttp"), os.path.join(prefix, "http.toml")], cwd=prefix,
                              env=env, user=user, group=user, extra_groups=[], umask=UMASKS.get(WEB, 0o022),
                              capture_output=True, text=True, timeout=120)

    done = run()
    printed = re.search(r"^Logging to file: (.*) $", done.stdout, flags=re.M)
    path = printed.group(1) if printed else ""
    if done.returncode != 1 or os.path.dirname(path) != folder or not os.path.isfile(path):
        fail(f"VelmoraHttp as {users[WEB]} (status {done.returncode}) did not log into {folder}:\n"
             f"{done.stdout}{done.stderr}")
    with open(path, encoding="utf-8") as file:
        if "] [info] Log level: info" not in file.read() or os.stat(path).st_uid != user:
            fail(f"{path} is not the web server's log")
    print(f"ok: VelmoraHttp as {users[WEB]} logs into its own folder: {os.path.basename(path)}")

    # Run by hand without the unit's LOGS_DIRECTORY: it may not make logs/ in
    # the installed folder, and says so, with how to choose another.
    done = run({name: value for name, value in environment.items() if name != "LOGS_DIRECTORY"})
    said = (f"VelmoraHttp: Cannot create the log folder {os.path.join(prefix, 'logs')}: Permission denied. Name a "
            'folder this program may write in LOGS_DIRECTORY, or log to standard output with log.target = "console"\n')
    if done.returncode != 1 or said not in done.stderr or os.path.exists(os.path.join(prefix, "logs")):
        fail(f"VelmoraHttp as {users[WEB]} without LOGS_DIRECTORY (status {done.returncode}) did not say why it "
             f"cannot log:\n{done.stdout}{done.stderr}")
    print(f"ok: VelmoraHttp as {users[WEB]} without LOGS_DIRECTORY names the folder it cannot make and the way out")

    track_map = os.path.join(cache, "live-track-maps", "map_t_c.svg")
    with open(track_map, encoding="utf-8") as file:
        before = file.read()
    shutil.rmtree(folder)
    os.makedirs(folder)
    os.chown(folder, user, user)
    now = time.time()
    for seconds in (now, now + 60):  # the program reads the clock itself
        os.symlink(track_map, os.path.join(folder, f"velmora-http-{minute_stamp(seconds)}.log"))
    done = run()
    with open(track_map, encoding="utf-8") as file:
        after = file.read()
    if done.returncode != 1 or "Refusing to write the log into " not in done.stderr or after != before:
        fail(f"VelmoraHttp followed a link under its log name (status {done.returncode}):\n{done.stdout}{done.stderr}")
    print("ok: VelmoraHttp refuses a link under its log name and leaves its target alone")


def check_after_upgrade(cache, ids, users, top):
    """The web server reads the copies an earlier writer left, which it could
    not before the upgrade's commands, and those the writer writes after."""
    for relative, _ in EARLIER_CACHE:
        if not relative.endswith("/"):
            try_as(WEB, users, ids, "read what was written before", READ, os.path.join(cache, relative), True, top)
    for relative in ("cars/badge_new.png", "new-kind/file.png"):
        path = os.path.join(cache, relative)
        try_as(WRITER, users, ids, "write", WRITER_COPY, path, True, top)
        try_as(WEB, users, ids, "read what was written after", READ, path, True, top)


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
        UMASKS.update({unit: int(settings(texts[unit]).get("UMask", "0022"), 8) for unit in UNITS})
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
            logs = make_log_folders(top, texts, ids, users)
            check_access(prefix, cache, logs, ids, users)
            check_web_server_logs(prefix, logs[WEB], cache, ids, users)
            # Run again over an installation of the earlier steps, as the README's upgrade says.
            as_earlier_steps_left_it(prefix, cache, ids[users[WRITER]])
            try_as(WEB, users, ids, "read a badge of the earlier layout", READ,
                   os.path.join(cache, "cars", "badge_k.png"), False, top)
            run_setup(block, prefix, cache, ids, "over an installation of the earlier steps")
            check_owners(prefix, cache, ids, users)
            check_after_upgrade(cache, ids, users, top)
        verify(paths)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    if os.geteuid() != 0:
        print("SKIP: not root: the README's set-up commands (they change owners) were not run (everything else passed)")
        sys.exit(SKIPPED)
    print("PASS: the installation, its systemd units and the README's set-up commands")


if __name__ == "__main__":
    main()
