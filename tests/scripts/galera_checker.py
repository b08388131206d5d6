#!/usr/bin/env python3
"""scripts/galera-checker, HAProxy's health check of a Galera node, without a
cluster: what it decides from a node's status variables and from the times of
its readings, what it logs; its reader in this process, a reading at a time on
a clock the test moves; and what it answers HAProxy while a stand-in node (a
stand-in client program that answers from a file the test writes) is synced,
in each state that is not, slow, hung, gone or refusing the log-in; then
through the real mariadb client, a node nobody listens for and the test
database server (no cluster node: down, read over one connection; a wrong
password: down, saying why).

    python3 tests/scripts/galera_checker.py --repo .
"""

import argparse
import contextlib
import importlib.machinery
import importlib.util
import json
import os
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
import urllib.error
import urllib.request

REPO = None

# The stand-in client, with the node file's path before it: answers each
# reading from the node file, after its delay; exits (as the client does when
# the connection ends) when the node is gone; fails to log in, with one of the
# errors in "refuse" (in turn, one per start), as the client does; says the
# error in "drop" and exits right after answering a reading, as the client does
# when the server ends its connection. Each start and each reading is counted
# in the node file's folder, and each line met while the node hangs (a delay of
# 600 s or more).
STAND_IN_CLIENT = textwrap.dedent("""\
    import json, os, sys, time
    def count(name):
        with open(os.path.join(os.path.dirname(NODE), name), "a+") as counted:
            counted.write("1\\n")
            counted.seek(0)
            return len(counted.readlines())
    def state():
        with open(NODE) as f:
            return json.load(f)
    started = count("starts")
    refuse = state().get("refuse")
    if refuse:
        sys.stderr.write(refuse[(started - 1) % len(refuse)] + "\\n")
        sys.exit(1)
    for line in sys.stdin:
        node = state()
        if node.get("delay", 0) >= 600:
            count("hung")
        if node.get("gone"):
            sys.exit(1)
        if "Uptime" in line:
            count("readings")
            print("Uptime\\t1", flush=True)
            if node.get("drop"):
                sys.stderr.write(node["drop"] + "\\n")
                sys.exit(1)
            continue
        time.sleep(node.get("delay", 0))
        for name in ("wsrep_local_state", "wsrep_cluster_status", "wsrep_ready", "wsrep_cluster_state_uuid",
                     "wsrep_cluster_conf_id"):
            if name in node:
                print("%s\\t%s" % (name, node[name]), flush=True)
""")

CLUSTER = "8b3e1f5a-53c4-11ef-9d0e-2b0c6a4e7f10"
SYNCED = {"wsrep_local_state": "4", "wsrep_cluster_status": "Primary", "wsrep_ready": "ON",
          "wsrep_cluster_state_uuid": CLUSTER, "wsrep_cluster_conf_id": "3"}
# The cluster's membership changed: another node left or joined.
NEXT_VIEW = dict(SYNCED, wsrep_cluster_conf_id="4")
DONOR_STATE = dict(SYNCED, wsrep_local_state="2")
NON_PRIMARY = dict(SYNCED, wsrep_cluster_status="non-Primary", wsrep_cluster_conf_id="18446744073709551615")
DENIED = "ERROR 1045 (28000): Access denied for user 'velmora_check'@'127.0.0.1' (using password: YES)"
LOST = "ERROR 2013 (HY000) at line 2: Lost connection to server during query"
NOT_ALLOWED = "ERROR 1130 (HY000): Host '127.0.0.1' is not allowed to connect to this MariaDB server"
SETTLING = "synced, primary and ready again, up once that has held for"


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


def write_stand_in_client(folder):
    """The stand-in client for the node file node.json in `folder`: (client path, node file path)."""
    node_file = os.path.join(folder, "node.json")
    client = os.path.join(folder, "client")
    with open(client, "w") as f:
        f.write("#!%s\nNODE = %r\n%s" % (sys.executable, node_file, STAND_IN_CLIENT))
    os.chmod(client, 0o755)
    return client, node_file


def set_node(node_file, **state):
    with open(node_file + ".new", "w") as f:
        json.dump(state, f)
    os.replace(node_file + ".new", node_file)


def counted(folder, name):
    try:
        with open(os.path.join(folder, name)) as f:
            return len(f.readlines())
    except FileNotFoundError:
        return 0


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

    def status_line(self):
        """The first line of the check's answer as HAProxy reads it, without its line end."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as check:
            check.sendall(b"GET / HTTP/1.0\r\n\r\n")
            answer = b""
            while b"\r\n" not in answer:
                chunk = check.recv(4096)
                if not chunk:
                    break
                answer += chunk
        return answer.split(b"\r\n", 1)[0].decode("latin-1")

    def stop(self):
        """Stops it; the lines it logged after its first (none when it was stopped already)."""
        if self.process.stderr.closed:
            return []
        self.process.terminate()
        self.process.wait(10)
        logged = self.process.stderr.read()
        self.process.stderr.close()
        return logged.splitlines()


class DecisionTest(unittest.TestCase):
    def test_a_node_is_up_only_when_synced_primary_and_ready_and_out_when_it_left_the_cluster(self):
        checker = load_checker()
        # (status, up, reason, out: seen out of the cluster, so it must settle once back)
        cases = [
            ({}, False, "no Galera status", True),
            (SYNCED, True, "synced, primary and ready", False),
            (DONOR_STATE, False, "not synced (wsrep_local_state 2: donor", False),
            (dict(SYNCED, wsrep_local_state="1"), False, "not synced (wsrep_local_state 1: joining", True),
            (dict(SYNCED, wsrep_local_state="3"), False, "not synced (wsrep_local_state 3", True),
            (dict(SYNCED, wsrep_local_state=""), False, "not synced (wsrep_local_state missing", True),
            (NON_PRIMARY, False, "outside the primary component", True),
            (dict(NON_PRIMARY, wsrep_ready="OFF"), False, "outside the primary component", True),
            (dict(SYNCED, wsrep_ready="OFF"), False, "not ready", True),
            ({"wsrep_local_state": "4", "wsrep_cluster_status": "Primary"}, False, "not ready (wsrep_ready missing",
             True),
        ]
        for status, up, reason, out in cases:
            with self.subTest(status=status):
                got_up, got_reason, got_out = checker.decide(status)
                self.assertEqual(got_up, up)
                self.assertIn(reason, got_reason)
                self.assertEqual(got_out, out)

    def test_the_membership_is_the_clusters_state_and_configuration(self):
        checker = load_checker()
        self.assertEqual(checker.membership(SYNCED), (CLUSTER, "3"))
        self.assertNotEqual(checker.membership(NEXT_VIEW), checker.membership(SYNCED))
        self.assertIsNone(checker.membership({"wsrep_cluster_conf_id": "3"}), "it does not say")


# Readings as the reader records them: (up, reason, out, membership).
MEMBERS = (CLUSTER, "3")
GOOD = (True, "synced, primary and ready", False, MEMBERS)
GOOD_NEXT_VIEW = (True, "synced, primary and ready", False, (CLUSTER, "4"))
GOOD_OTHER_CLUSTER = (True, "synced, primary and ready", False, ("1f0c9d2e-53c5-11ef-8a1b-6f2d3c4b5a69", "3"))
GOOD_UNSAID = (True, "synced, primary and ready", False, None)
DONOR = (False, "not synced (wsrep_local_state 2: donor or desynced)", False, MEMBERS)
DONOR_NEXT_VIEW = (False, "not synced (wsrep_local_state 2: donor or desynced)", False, (CLUSTER, "4"))
OUT = (False, "outside the primary component (wsrep_cluster_status non-Primary)", True, (CLUSTER, "-1"))
NO_ANSWER = (False, "no answer from the node (no answer within 5 s)", False, None)


class HealthTest(unittest.TestCase):
    def test_a_node_counts_up_again_at_once_unless_it_left_the_cluster_then_after_the_settle_span(self):
        checker = load_checker()
        # Stale after 5 s, settle 15 s. Each case: (time, reading taken then or None, up, reason answered then).
        cases = {
            "nothing read yet": [(0.0, None, False, "no reading yet")],
            "a reading counts while it is fresh": [
                (100.0, GOOD, True, "synced"), (104.9, None, True, "synced"),
                (105.1, None, False, "no answer from the node for 5.1 s")],
            "the first reading counts at once, bad": [(0.0, OUT, False, "outside the primary")],
            "a node going down is down at that reading": [
                (0.0, GOOD, True, "synced"), (0.5, GOOD, True, "synced"), (1.0, DONOR, False, "not synced")],
            "back after being seen out: up once it has read good for the span": [
                (0.0, GOOD, True, "synced"), (0.5, OUT, False, "outside the primary"), (1.0, GOOD, False, SETTLING),
                (5.0, GOOD, False, SETTLING), (10.0, GOOD, False, SETTLING), (15.0, GOOD, False, SETTLING),
                (15.9, None, False, SETTLING), (16.0, None, True, "synced")],
            "the span starts again at each time it is seen out": [
                (0.0, OUT, False, "outside the primary"), (0.5, GOOD, False, SETTLING), (5.0, GOOD, False, SETTLING),
                (10.0, OUT, False, "outside the primary"), (10.5, GOOD, False, SETTLING),
                (15.5, GOOD, False, SETTLING), (20.5, GOOD, False, SETTLING), (25.4, None, False, SETTLING),
                (25.5, GOOD, True, "synced")],
            "a stall of the checker (a paused host): back in the same membership, up at once": [
                (0.0, GOOD, True, "synced"), (5.9, None, False, "no answer from the node for 5.9 s"),
                (6.0, GOOD, True, "synced")],
            "its client got no answer for a while: back in the same membership, up at once": [
                (0.0, GOOD, True, "synced"), (5.5, NO_ANSWER, False, "no answer from the node"),
                (11.0, NO_ANSWER, False, "no answer from the node"), (11.5, GOOD, True, "synced")],
            "a donor, synced again in the same membership: up at once": [
                (0.0, GOOD, True, "synced"), (0.5, DONOR, False, "not synced"), (60.0, DONOR, False, "not synced"),
                (60.5, GOOD, True, "synced")],
            "a donor for a node that joined, read in the new membership: up at once": [
                (0.0, GOOD, True, "synced"), (0.5, DONOR_NEXT_VIEW, False, "not synced"),
                (60.5, GOOD_NEXT_VIEW, True, "synced")],
            "a donor back in another membership than it read: settles": [
                (0.0, GOOD, True, "synced"), (0.5, DONOR, False, "not synced"),
                (10.0, GOOD_NEXT_VIEW, False, SETTLING), (15.0, GOOD_NEXT_VIEW, False, SETTLING),
                (20.0, GOOD_NEXT_VIEW, False, SETTLING), (24.9, None, False, SETTLING),
                (25.0, GOOD_NEXT_VIEW, True, "synced")],
            "a real hang: silent, back in another membership, settles": [
                (0.0, GOOD, True, "synced"), (18.9, None, False, "no answer from the node for 18.9 s"),
                (19.0, GOOD_NEXT_VIEW, False, SETTLING), (23.0, GOOD_NEXT_VIEW, False, SETTLING),
                (27.0, GOOD_NEXT_VIEW, False, SETTLING), (31.0, GOOD_NEXT_VIEW, False, SETTLING),
                (33.9, None, False, SETTLING), (34.0, None, True, "synced")],
            "no answer, back in another cluster: settles": [
                (0.0, GOOD, True, "synced"), (0.5, NO_ANSWER, False, "no answer"),
                (1.0, GOOD_OTHER_CLUSTER, False, SETTLING)],
            "silent just past the limit, back in another membership: settles": [
                (0.0, GOOD, True, "synced"), (5.1, GOOD_NEXT_VIEW, False, SETTLING)],
            "back without saying its membership: settles": [
                (0.0, GOOD_UNSAID, True, "synced"), (0.5, NO_ANSWER, False, "no answer"),
                (1.0, GOOD_UNSAID, False, SETTLING)],
            "the membership changes while it stays up: no settling": [
                (0.0, GOOD, True, "synced"), (0.5, GOOD_NEXT_VIEW, True, "synced"),
                (1.0, GOOD_OTHER_CLUSTER, True, "synced")],
            "slow readings within the limit are no silence": [
                (0.0, GOOD, True, "synced"), (4.9, GOOD, True, "synced"), (9.8, GOOD, True, "synced")],
        }
        for name, timeline in cases.items():
            health = checker.Health(5, 15)
            for at, reading, up, reason in timeline:
                if reading is not None:
                    health.record(*reading[:2], at, *reading[2:])
                with self.subTest(name, at=at):
                    got_up, got_reason = health.verdict(at)
                    self.assertEqual(got_up, up, got_reason)
                    self.assertIn(reason, got_reason)


class ChangeLogTest(unittest.TestCase):
    def test_a_change_is_said_a_new_cause_at_once_and_the_same_again_at_most_once_a_minute(self):
        checker = load_checker()
        node_gone = "no answer from the node (the connection to the node ended)"
        cases = [
            ("the same state is said once",
             [(0.0, True, "synced", False), (0.5, True, "synced", False), (1.0, False, "not synced", False),
              (1.5, False, "not synced", False)],
             ["up: synced", "down: not synced"]),
            ("a failing client is said once, however often it fails",
             [(t / 2, False, DENIED, True) for t in range(240)], ["down: " + DENIED]),
            ("a client whose errors take turns: each at once, then each again once a minute",
             [(t / 2, False, (DENIED, NOT_ALLOWED)[t % 2], True) for t in range(240)] + [(121.0, False, DENIED, True)],
             ["down: " + DENIED, "down: " + NOT_ALLOWED] * 2 + ["down: " + DENIED]),
            ("the connection ended, then the log-in refused: the refusal at once",
             [(0.0, True, "synced", False), (0.5, False, node_gone, True), (1.0, False, DENIED, True),
              (1.5, False, DENIED, True)],
             ["up: synced", "down: " + node_gone, "down: " + DENIED]),
            ("what the node reads is said at once after a failing client, and back",
             [(0.0, False, DENIED, True), (0.5, False, "not synced", False), (1.0, False, NOT_ALLOWED, True),
              (1.5, True, "synced", False), (2.0, False, node_gone, True)],
             ["down: " + DENIED, "down: not synced", "down: " + NOT_ALLOWED, "up: synced", "down: " + node_gone]),
            ("down, up and down again for the same cause within a minute: said each time",
             [(0.0, False, DENIED, True), (0.5, True, "synced", False), (1.0, False, DENIED, True)],
             ["down: " + DENIED, "up: synced", "down: " + DENIED]),
        ]
        for name, notes, said in cases:
            with self.subTest(name):
                lines = []
                changes = checker.ChangeLog(lines.append, quiet=60)
                for now, up, reason, failed in notes:
                    changes.note("n1", up, reason, failed, now)
                self.assertEqual(lines, ["node n1 " + line for line in said])


class FakeClock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


class SteppedReaderTest(unittest.TestCase):
    """The checker's reader in this process, one reading at a time on a clock
    the test moves, over the stand-in client."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        client, self.node_file = write_stand_in_client(self.folder.name)
        set_node(self.node_file, **SYNCED)
        self.clock = FakeClock()
        self.lines = []
        args = argparse.Namespace(node="127.0.0.1:1", client=client, defaults_file=None, interval=0.5,
                                  stale_after=1, settle=15.0)
        self.reader = load_checker().NodeReader(args, self.clock, self.lines.append)

    def tearDown(self):
        self.reader.close_client()
        self.folder.cleanup()

    def readings(self, seconds, every=0.5):
        """A reading every `every` s of the test's clock for `seconds`; the last one is taken now."""
        for _ in range(int(seconds / every)):
            self.clock.now += every
            self.reader.step()

    def node(self, **state):
        set_node(self.node_file, **state)

    def test_a_checker_stopped_during_a_reading_ends_it_without_a_word(self):
        self.readings(1)
        self.assertEqual(len(self.lines), 1, self.lines)
        # The reading thread waits for the client's answer when the checker exits.
        self.reader.args.stale_after = 3600
        self.node(delay=600, **SYNCED)
        reading = threading.Thread(target=self.reader.step)
        reading.start()
        self.assertTrue(eventually(lambda: counted(self.folder.name, "hung") >= 1))
        self.reader.stop()
        self.assertTrue(eventually(lambda: not reading.is_alive()), "the reading ends with its client")
        self.assertEqual(self.lines, ["node 127.0.0.1:1 up: synced, primary and ready"])

    def test_a_refused_log_in_says_the_clients_error_once(self):
        self.node(refuse=[DENIED])
        self.readings(30, every=2)
        self.assertEqual(self.reader.answer(), (False, "the client failed: " + DENIED))
        self.assertEqual(counted(self.folder.name, "starts"), 15, "one log-in tried at each reading")
        self.assertEqual(self.lines, ["node 127.0.0.1:1 down: the client failed: " + DENIED])
        # Another error: answered and logged at once.
        self.node(refuse=[NOT_ALLOWED])
        self.readings(2, every=2)
        self.assertEqual(self.reader.answer(), (False, "the client failed: " + NOT_ALLOWED))
        self.assertEqual(self.lines[1:], ["node 127.0.0.1:1 down: the client failed: " + NOT_ALLOWED])
        # The first again: logged once a minute has passed since it was.
        self.node(refuse=[DENIED])
        self.readings(26, every=2)
        self.assertEqual(self.reader.answer(), (False, "the client failed: " + DENIED))
        self.assertEqual(len(self.lines), 2, self.lines)
        self.readings(4, every=2)
        self.assertEqual(self.lines[2:], ["node 127.0.0.1:1 down: the client failed: " + DENIED])

    def test_a_node_back_after_an_outage_settles_only_when_it_left_the_cluster(self):
        def stall():
            self.clock.now += 19

        def refused_log_in():
            # The connection breaks, and the log-in again is refused.
            self.reader.close_client()
            self.read_once_with(refuse=[DENIED])

        # (what, the outage, the node when it is back, whether it must settle)
        outages = [
            ("the checker stalled: no reading for 19 s", stall, SYNCED, False),
            ("its client got no answer", lambda: self.read_once_with(delay=600, **SYNCED), SYNCED, False),
            ("the connection ended", lambda: self.read_once_with(gone=True), SYNCED, False),
            ("a refused log-in", refused_log_in, SYNCED, False),
            ("a donor", lambda: self.read_once_with(**DONOR_STATE), SYNCED, False),
            ("a donor for a node that joined meanwhile",
             lambda: self.read_once_with(**dict(DONOR_STATE, wsrep_cluster_conf_id="4")), NEXT_VIEW, False),
            ("a real hang: no answer, back in another membership",
             lambda: self.read_once_with(delay=600, **SYNCED), NEXT_VIEW, True),
            ("a real hang: outside the primary component", lambda: self.read_once_with(**NON_PRIMARY), SYNCED, True),
            ("joining", lambda: self.read_once_with(**dict(SYNCED, wsrep_local_state="1")), SYNCED, True),
        ]
        for name, outage, back, settles in outages:
            with self.subTest(name):
                self.node(**SYNCED)
                self.readings(1)
                self.assertEqual(self.reader.answer(), (True, "synced, primary and ready"))
                outage()
                self.assertFalse(self.reader.answer()[0], "down at once")
                self.node(**back)
                if settles:
                    self.readings(14.5)
                    up, reason = self.reader.answer()
                    self.assertFalse(up)
                    self.assertIn(SETTLING, reason)
                    self.assertIn(SETTLING, self.lines[-1])
                    self.readings(1)
                else:
                    self.readings(0.5)
                self.assertEqual(self.reader.answer(), (True, "synced, primary and ready"))
                self.assertEqual(self.lines[-1], "node 127.0.0.1:1 up: synced, primary and ready")

    def read_once_with(self, **state):
        self.node(**state)
        self.readings(0.5)

    def test_a_client_that_has_gone_before_the_next_reading_is_written_says_why(self):
        self.readings(0.5)
        self.node(drop=LOST, **SYNCED)
        self.readings(0.5)
        self.reader.client.wait()
        self.readings(0.5)
        self.assertEqual(self.reader.answer(), (False, "the client failed: " + LOST))
        self.node(**SYNCED)
        self.readings(0.5)
        self.assertEqual(self.reader.answer(), (True, "synced, primary and ready"), "back in the same membership")

    def test_a_node_going_down_while_it_settles_is_down_at_that_reading(self):
        self.read_once_with(**NON_PRIMARY)
        self.node(**SYNCED)
        self.readings(5)
        self.assertIn(SETTLING, self.reader.answer()[1])
        self.read_once_with(**dict(SYNCED, wsrep_ready="OFF"))
        self.assertEqual(self.reader.answer(), (False, "not ready (wsrep_ready OFF)"))


class StandInNodeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.client, self.node_file = write_stand_in_client(self.folder.name)
        self.node(**SYNCED)
        self.checker = self.start("--settle", "1")

    def start(self, *options):
        return RunningChecker("127.0.0.1:1", "--client", self.client, "--interval", "0.1", "--stale-after", "3",
                              *options)

    def tearDown(self):
        self.checker.stop()
        self.folder.cleanup()

    def node(self, **state):
        set_node(self.node_file, **state)

    def answers(self, status, reason):
        return lambda: (lambda got: got[0] == status and reason in got[1])(self.checker.check())

    def starts(self):
        return counted(self.folder.name, "starts")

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
        # It answers again: a new connection, and up once it has settled.
        self.node(**SYNCED)
        self.assertTrue(eventually(self.answers(200, "synced")))
        self.assertGreaterEqual(self.starts(), 2)

    def test_a_hung_node_that_answers_again_is_up_at_once_in_its_membership_and_settles_in_another(self):
        self.checker.stop()
        self.checker = self.start("--settle", "3600")
        self.assertTrue(eventually(self.answers(200, "synced")))
        # (the node when it answers again, the check's answer from then on): the
        # same membership (its client, or the checker, stalled), or another one
        # (it hung long enough for its peers to drop it).
        for back, answer in [(SYNCED, (200, "synced, primary and ready\n")),
                             (NEXT_VIEW, (503, SETTLING + " 3600 s\n"))]:
            with self.subTest(back=back):
                self.node(delay=600, **SYNCED)
                self.assertTrue(eventually(self.answers(503, "no answer from the node")))
                self.node(**back)
                read = counted(self.folder.name, "readings")
                self.assertTrue(eventually(lambda: counted(self.folder.name, "readings") >= read + 10))
                self.assertEqual(self.checker.check(), answer)

    def test_a_failed_check_carries_its_cause_in_the_status_line(self):
        self.assertTrue(eventually(self.answers(200, "synced")))
        long_error = "ERROR 1045 (28000): Access denied for user '%s'@'127.0.0.1' (using password: YES)" % ("u" * 80)
        foreign_error = "ERROR 1045 (28000): Zugriff f\u00fcr Benutzer verweigert\tnein"

        def refusing(error):
            # The client ends, and its next log-in is refused.
            return dict(gone=True, refuse=[error])

        # (the node, the check's status and body, its status line as read from the socket)
        cases = [
            (NON_PRIMARY, 503, "outside the primary component (wsrep_cluster_status non-Primary)",
             "HTTP/1.0 503 outside the primary component (wsrep_cluster_status non-Primary)"),
            (refusing(DENIED), 503, "the client failed: " + DENIED, "HTTP/1.0 503 the client failed: " + DENIED),
            # Cut to the 127 characters HAProxy keeps.
            (refusing(long_error), 503, "the client failed: " + long_error,
             "HTTP/1.0 503 " + ("the client failed: " + long_error)[:124] + "..."),
            # Printable ASCII on one line only.
            (refusing(foreign_error), 503, "the client failed: " + foreign_error,
             "HTTP/1.0 503 the client failed: ERROR 1045 (28000): Zugriff f?r Benutzer verweigert?nein"),
            (SYNCED, 200, "synced, primary and ready", "HTTP/1.0 200 OK"),
        ]
        for node, status, body, status_line in cases:
            with self.subTest(status_line):
                self.node(**node)
                self.assertTrue(eventually(lambda: self.checker.check() == (status, body + "\n")),
                                self.checker.check())
                self.assertEqual(self.checker.status_line(), status_line)

    def test_a_node_that_is_gone_is_down_at_its_next_reading(self):
        self.assertTrue(eventually(self.answers(200, "synced")))
        self.node(gone=True)
        self.assertTrue(eventually(self.answers(503, "the connection to the node ended")))

    def test_a_refused_log_in_is_answered_and_logged_with_the_clients_error(self):
        self.checker.stop()
        self.node(refuse=[DENIED])
        self.checker = self.start()
        self.assertTrue(eventually(self.answers(503, "the client failed: " + DENIED)))
        self.assertTrue(eventually(lambda: self.starts() >= 20))
        logged = self.checker.stop()
        self.assertEqual(len(logged), 1, logged)
        self.assertIn("down: the client failed: " + DENIED, logged[0])


class RealClientTest(unittest.TestCase):
    def test_a_node_nobody_listens_for_is_down_with_the_clients_error(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        # The port is free again: nothing listens there.
        checker = RunningChecker("127.0.0.1:%d" % port, "--defaults-file", "/dev/null", "--interval", "0.2")
        try:
            self.assertTrue(eventually(lambda: checker.check()[0] == 503 and
                                       "the client failed: ERROR 2002" in checker.check()[1]), checker.check())
        finally:
            checker.stop()

    def test_a_server_outside_any_cluster_is_read_and_counted_down(self):
        with self.database_account("") as (node, cnf, starts):
            checker = RunningChecker(node, "--defaults-file", cnf, "--interval", "0.2")
            try:
                # The test server has no Galera provider: it answers, and is not synced.
                self.assertTrue(eventually(lambda: checker.check()[0] == 503 and
                                           "no answer" not in checker.check()[1]), checker.check())
            finally:
                checker.stop()

    def test_a_wrong_password_is_answered_and_logged_once_with_the_servers_refusal(self):
        with self.database_account("wrong") as (node, cnf, starts):
            # The real client, each of its starts counted.
            client = os.path.join(os.path.dirname(cnf), "client")
            with open(client, "w") as f:
                f.write("#!%s\nimport os, sys\nopen(%r, 'a').write('1\\n')\nos.execvp('mariadb', sys.argv)\n"
                        % (sys.executable, starts))
            os.chmod(client, 0o755)
            checker = RunningChecker(node, "--defaults-file", cnf, "--client", client, "--interval", "0.1")
            try:
                denied = "the client failed: ERROR 1045 (28000): Access denied for user"
                self.assertTrue(eventually(lambda: (lambda got: got[0] == 503 and denied in got[1])(checker.check())),
                                checker.check())
                self.assertTrue(eventually(lambda: counted(os.path.dirname(starts), "starts") >= 10))
            finally:
                logged = checker.stop()
            self.assertEqual(len(logged), 1, logged)
            self.assertIn("down: " + denied, logged[0])

    @contextlib.contextmanager
    def database_account(self, password_prefix):
        """(node, client option file, file counting starts) for the test database server, its
        account's password with `password_prefix` before it."""
        host = os.environ.get("VELMORA_TEST_DB_HOST")
        if not host:
            self.fail("VELMORA_TEST_DB_HOST is not set: start the test database (scripts/db start)")
        with tempfile.TemporaryDirectory() as folder:
            cnf = os.path.join(folder, "client.cnf")
            with open(cnf, "w") as f:
                f.write("[client]\nuser=%s\npassword=%s%s\n" % (os.environ["VELMORA_TEST_DB_USER"], password_prefix,
                                                               os.environ.get("VELMORA_TEST_DB_PASSWORD", "")))
            node = "%s:%s" % ("127.0.0.1" if host == "localhost" else host, os.environ["VELMORA_TEST_DB_PORT"])
            yield node, cnf, os.path.join(folder, "starts")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", required=True)
    args, rest = parser.parse_known_args()
    REPO = os.path.abspath(args.repo)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
