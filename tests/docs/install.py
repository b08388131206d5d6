#!/usr/bin/env python3
"""Installs a build as the README's install step does and checks the result.

`cmake --install BUILD --prefix <a temporary folder>` (its name holds a space
and a "%", which the units must quote and escape), then: the programs, data/,
html/ and both example configurations are there; the two systemd units in
lib/systemd/system run the installed programs from the installed folder with
their own configuration files as the velmora user, and hold the lines the
README shows of them; `systemd-analyze verify` accepts them without a word.

What verify checks here: the units' syntax and settings, and that the
programs they start exist and are executable. It does not check that the
velmora user exists (this test creates nothing outside its temporary folder).
Where systemd-analyze is not installed that check is skipped with a message
(exit status 77, which CTest reports as skipped) after everything else passed.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
UNITS = {"velmora-writer.service": ("VelmoraWriter", "config.toml"),
         "velmora-http.service": ("VelmoraHttp", "http.toml")}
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


def check_unit(path, prefix, program, config):
    with open(path, encoding="utf-8") as unit:
        text = unit.read()
    if "@" in text:
        fail(f"{path} holds a placeholder that was not filled in:\n{text}")
    found = settings(text)
    command = [part.replace("%%", "%") for part in shlex.split(found.get("ExecStart", ""))]
    expected = {
        "WorkingDirectory": prefix.replace("%", "%%"),
        "User": "velmora",
        "Restart": "on-failure",
        "WantedBy": "multi-user.target",
    }
    for key, value in expected.items():
        if found.get(key) != value:
            fail(f"{path}: {key}={found.get(key)!r}, not {value!r}")
    if command != [os.path.join(prefix, program), os.path.join(prefix, config)]:
        fail(f"{path}: ExecStart runs {command}, not the installed {program} with {config}")
    print(f"ok: {os.path.basename(path)} runs {program} {config} in the installed folder")
    return text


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
                   if line not in texts["velmora-writer.service"].splitlines()]
        if missing:
            fail("the README's excerpt of the writer's unit has lines the installed unit lacks:\n" + "\n".join(missing))
        print("ok: the installed writer's unit holds the README's excerpt")
        verify(paths)
    finally:
        shutil.rmtree(top, ignore_errors=True)
    print("PASS: the installation and its systemd units")


if __name__ == "__main__":
    main()
