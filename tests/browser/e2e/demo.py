"""The demo as a user starts it (scripts/run --demo), on the programs of a
build folder: the private database, the writer with the simulated race
server, and VelmoraHttp. Gives the test its output lines, the database and the
JSON API to compare the pages with."""

import json
import os
import re
import signal
import subprocess
import threading
import time
import urllib.request
import zlib


class Demo:
    def __init__(self, repo, build, folder, settings):
        self.repo = repo
        self.folder = folder
        self.db_dir = os.path.join(folder, "db")
        self.lines = []
        self.lock = threading.Lock()
        env = dict(os.environ)
        env.update(settings)
        env.update({"DEMO_DIR": folder, "DEMO_NO_BUILD": "1", "BUILD_DIR": build,
                    "STEP_LOG_DIR": os.path.join(folder, "logs")})
        os.makedirs(folder, exist_ok=True)
        self.output = open(os.path.join(folder, "demo.out"), "w", encoding="utf-8")
        self.process = subprocess.Popen(["bash", os.path.join(repo, "scripts", "run"), "--demo"], env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, errors="replace", start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.output.write(line)
            self.output.flush()
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def wait_for_line(self, pattern, timeout):
        """The first match of a regular expression in the demo's output."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                for line in self.lines:
                    match = expression.search(line)
                    if match:
                        return match
            if self.process.poll() is not None and not self.reader.is_alive():
                raise AssertionError(f"the demo ended (status {self.process.returncode}) without printing "
                                     f"/{pattern}/; its output is in {self.output.name}")
            if time.monotonic() > deadline:
                raise AssertionError(f"the demo printed no /{pattern}/ within {timeout} s; see {self.output.name}")
            time.sleep(0.2)

    def stop(self):
        """Ctrl-C as a user would (the script stops its programs and its
        database), then the database again in case the script was killed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.reader.join(timeout=10)
        self.output.close()
        env = dict(os.environ, VELMORA_DB_DIR=self.db_dir)
        subprocess.run(["bash", os.path.join(self.repo, "scripts", "db"), "stop"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120, check=False)

    def sql(self, query):
        """Rows of a query on the demo database, each a list of texts."""
        result = subprocess.run(["mariadb", f"--defaults-file={self.db_dir}/client.cnf", "velmora_demo", "-N", "-B",
                                 "-e", query], capture_output=True, text=True, timeout=60, check=True)
        return [line.split("\t") for line in result.stdout.splitlines()]

    def api(self, site, path, key):
        """One answer of the JSON API, undoing its raw DEFLATE body."""
        with urllib.request.urlopen(f"{site}/api/ac/{path}", timeout=60) as answer:
            body = answer.read()
            if answer.headers.get("Content-Encoding") == "deflate":
                body = zlib.decompressobj(-zlib.MAX_WBITS).decompress(body)
        return json.loads(body)[key]
