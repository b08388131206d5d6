#!/usr/bin/env python3
"""scripts/galera-checker, HAProxy's health check of a Galera node, without a
cluster: what it decides from a node's status variables, and what it answers
HAProxy while a stand-in node (a stand-in client program that answers from a
file the test writes) is synced, in each state that is not, slow, hung or
gone; then through the real mariadb client, a node nobody listens for and the
test database server (no cluster node: down, read over one connection).

    python3 tests/scripts/galera_checker.py --repo .
"""

import argparse
import importlib.machinery
import importlib.util
import json
import os
import socket
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest
import urllib.error
import urllib.request

REPO = None

# The stand-in client: answers each reading from the node file, after its
# delay; exits (as the client does when the connection ends) when the node is
# gone. Each start is counted in the node file's folder.
STAND_IN_CLIENT = textwrap.dedent("""\
    import json, os, sys, time
    node = os.environ["STAND_IN_NODE"]
    with open(os.path.join(os.path.dirname(node), "starts"), "a") as starts:
        starts.write("1\\n")
    for line in sys.stdin:
        with open(node) as f:
            state = json.load(f)
        if state.get("gone"):
            sys.exit(1)
        if "Uptime" in line:
            print("Uptime\\t1", flush=True)
            continue
        time.sleep(state.get("delay", 0))
        for name in ("wsrep_local_state", "wsrep_cluster_status", "wsrep_ready"):
            if name in state:
                print("%s\\t%s" % (name, state[name]), flush=True)
""")

SYNCED = {"wsrep_local_state": "4", "wsrep_cluster_status": "Primary", "wsrep_ready": "ON"}


def load_checker():
    path = os.path.join(REPO, "scripts", "galera-checker")
    loader = importlib.machinery.SourceFileLoader("galera_checker", path)
    spec = importlib.util.spec_from_loader("galera_checker", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def eventually(condition, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


class RunningChecker:
    """The checker on a free loopback port, for one node."""

    def __init__(self, node, *options, env=None):
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(REPO, "scripts", "galera-checker"), "--node", node,
             "--listen", "127.0.0.1:0", *options],
            stderr=subprocess.PIPE, env=env, text=True)
        first = self.process.stderr.readline()
        if "answering on" not in first:
            self.process.kill()
            raise AssertionError("the checker did not start: " + first + self.process.stderr.read())
        self.port = int(first.rsplit(":", 1)[1])

    def check(self):
        """(status, body) of HAProxy's check; it must come within 5 s whatever the node does."""
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/" % self.port, timeout=5) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.process.stderr.close()


class DecisionTest(unittest.TestCase):
    def test_a_node_is_up_only_when_synced_primary_and_ready(self):
        checker = load_checker()
        cases = [
            ({}, False, "no Galera status"),
            (SYNCED, True, "synced, primary and ready"),
            (dict(SYNCED, wsrep_local_state="2"), False, "not synced (wsrep_local_state 2: donor"),
            (dict(SYNCED, wsrep_local_state="1"), False, "not synced (wsrep_local_state 1: joining"),
            (dict(SYNCED, wsrep_local_state="3"), False, "not synced (wsrep_local_state 3"),
            (dict(SYNCED, wsrep_cluster_status="non-Primary"), False, "outside the primary component"),
            (dict(SYNCED, wsrep_cluster_status="non-Primary", wsrep_ready="OFF"), False,
             "outside the primary component"),
            (dict(SYNCED, wsrep_ready="OFF"), False, "not ready"),
            ({"wsrep_local_state": "4", "wsrep_cluster_status": "Primary"}, False, "not ready (wsrep_ready missing"),
        ]
        for status, up, reason in cases:
            with self.subTest(status=status):
                got_up, got_reason = checker.decide(status)
                self.assertEqual(got_up, up)
                self.assertIn(reason, got_reason)

    def test_a_reading_counts_while_it_is_fresh(self):
        checker = load_checker()
        synced = checker.Reading(True, "synced, primary and ready", 100.0)
        for reading, now, up, reason in [
                (None, 100.0, False, "no reading yet"),
                (synced, 104.9, True, "synced"),
                (synced, 105.1, False, "no answer from the node for 5.1 s"),
        ]:
            with self.subTest(now=now):
                got_up, got_reason = checker.verdict(reading, now, 5)
                self.assertEqual(got_up, up)
                self.assertIn(reason, got_reason)


class StandInNodeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.node_file = os.path.join(self.folder.name, "node.json")
        client = os.path.join(self.folder.name, "client")
        with open(client, "w") as f:
            f.write("#!%s\n%s" % (sys.executable, STAND_IN_CLIENT))
        os.chmod(client, 0o755)
        self.node(**SYNCED)
        env = dict(os.environ, STAND_IN_NODE=self.node_file)
        self.checker = RunningChecker("127.0.0.1:1", "--client", client, "--interval", "0.1", "--stale-after", "3",
                                      env=env)

    def tearDown(self):
        self.checker.stop()
        self.folder.cleanup()

    def node(self, **state):
        with open(self.node_file + ".new", "w") as f:
            json.dump(state, f)
        os.replace(self.node_file + ".new", self.node_file)

    def answers(self, status, reason):
        return lambda: (lambda got: got[0] == status and reason in got[1])(self.checker.check())

    def starts(self):
        with open(os.path.join(self.folder.name, "starts")) as f:
            return len(f.readlines())

    def test_each_state_is_answered_from_the_last_reading(self):
        self.assertTrue(eventually(self.answers(200, "synced, primary and ready")))
        for state, reason in [
                (dict(SYNCED, wsrep_local_state="2"), "not synced"),
                (dict(SYNCED, wsrep_cluster_status="non-Primary", wsrep_ready="OFF"), "outside the primary"),
                (dict(SYNCED, wsrep_ready="OFF"), "not ready"),
                (SYNCED, "synced, primary and ready"),
        ]:
            with self.subTest(state=state):
                self.node(**state)
                self.assertTrue(eventually(self.answers(503 if reason.startswith("not") or "outside" in reason
                                                        else 200, reason)), self.checker.check())
        self.assertEqual(self.starts(), 1, "every reading went over the one connection")

    def test_a_slow_node_stays_up_and_a_hung_one_goes_down_while_checks_are_answered(self):
        self.assertTrue(eventually(self.answers(200, "synced")))
        # Answers that take a while, within the limit, keep the node up.
        self.node(delay=0.5, **SYNCED)
        for _ in range(10):
            self.assertEqual(self.checker.check(), (200, "synced, primary and ready\n"))
            time.sleep(0.2)
        # No answer: down once the limit has passed; each check is answered meanwhile.
        self.node(delay=600, **SYNCED)
        self.assertTrue(eventually(self.answers(503, "no answer from the node")))
        # It answers again: a new connection, and up.
        self.node(**SYNCED)
        self.assertTrue(eventually(self.answers(200, "synced")))
        self.assertGreaterEqual(self.starts(), 2)

    def test_a_node_that_is_gone_is_down_at_its_next_reading(self):
        self.assertTrue(eventually(self.answers(200, "synced")))
        self.node(gone=True)
        self.assertTrue(eventually(self.answers(503, "the connection to the node ended")))


class RealClientTest(unittest.TestCase):
    def test_a_node_nobody_listens_for_is_down(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        # The port is free again: nothing listens there.
        checker = RunningChecker("127.0.0.1:%d" % port, "--defaults-file", "/dev/null", "--interval", "0.2")
        try:
            self.assertTrue(eventually(lambda: checker.check()[0] == 503 and
                                       "no answer from the node" in checker.check()[1]))
        finally:
            checker.stop()

    def test_a_server_outside_any_cluster_is_read_and_counted_down(self):
        host = os.environ.get("VELMORA_TEST_DB_HOST")
        if not host:
            self.fail("VELMORA_TEST_DB_HOST is not set: start the test database (scripts/db start)")
        with tempfile.NamedTemporaryFile("w", suffix=".cnf") as cnf:
            cnf.write("[client]\nuser=%s\npassword=%s\n" % (os.environ["VELMORA_TEST_DB_USER"],
                                                          os.environ.get("VELMORA_TEST_DB_PASSWORD", "")))
            cnf.flush()
            node = "%s:%s" % ("127.0.0.1" if host == "localhost" else host, os.environ["VELMORA_TEST_DB_PORT"])
            checker = RunningChecker(node, "--defaults-file", cnf.name, "--interval", "0.2")
            try:
                # The test server has no Galera provider: it answers, and is not synced.
                self.assertTrue(eventually(lambda: checker.check()[0] == 503 and
                                           "no answer" not in checker.check()[1]), checker.check())
            finally:
                checker.stop()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", required=True)
    args, rest = parser.parse_known_args()
    REPO = os.path.abspath(args.repo)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
