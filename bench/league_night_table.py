#!/usr/bin/env python3
"""The table of bench/league_night.sh from its run folder.

Usage: league_night_table.py RUN_DIR CLOCK_TICKS_PER_SECOND

Reads RUN_DIR/samples-<server>-<round>.tsv (label, ms, status, bytes per
answer, from bench_LeagueNightClient) and RUN_DIR/db-ticks ("<server>
<database CPU ticks> <seconds> <server CPU ticks>" per turn). Prints per route: its share of
VelmoraHttp's requests, the requests, p50/p99/max in ms for VelmoraHttp and
for nginx, VelmoraHttp's p99 over nginx's, the answers that were not 200
(or none) per server, and whether VelmoraHttp's p99 is under 100 ms; then
the database's CPU while each server was loaded. When samples-before-*.tsv
exist (a second VelmoraHttp, BEFORE_BINARY), a second table sets its p50/p99
beside this build's. Standard library only.
"""
import collections
import glob
import math
import os
import sys

GOAL_MS = 100.0
# The label of every route's requests together, added by read().
ALL = "all routes"


def percentile(values, q):
    """The nearest-rank percentile of sorted values."""
    if not values:
        return float("nan")
    return values[min(len(values) - 1, max(0, math.ceil(q * len(values)) - 1))]


def read(run, server):
    times = collections.defaultdict(list)
    errors = collections.Counter()
    for path in sorted(glob.glob(os.path.join(run, "samples-%s-*.tsv" % server))):
        with open(path) as f:
            for line in f:
                label, ms, status, _ = line.rstrip("\n").split("\t")
                times[label].append(float(ms))
                if status != "200":
                    errors[label] += 1
    if times:
        times[ALL] = [t for values in times.values() for t in values]
        errors[ALL] = sum(errors.values())
    for values in times.values():
        values.sort()
    return times, errors


def print_before(labels, velmora, velmora_errors, before, before_errors):
    """This build (V) against the one before (B), route by route, under the same mix."""
    print()
    header = "%-34s %7s | %8s %8s | %8s %8s | %7s | %9s | %s" % (
        "route", "req B", "B p50", "B p99", "V p50", "V p99", "p99 V/B", "errors B", "B p99<100ms")
    print(header)
    print("-" * len(header))
    for label in labels:
        b = before.get(label, [])
        v = velmora.get(label, [])
        bp99, vp99 = percentile(b, 0.99), percentile(v, 0.99)
        print("%-34s %7d | %8.2f %8.2f | %8.2f %8.2f | %7.2f | %9d | %s" % (
            label.replace("_", " "), len(b), percentile(b, 0.5), bp99, percentile(v, 0.5), vp99,
            vp99 / bp99 if bp99 > 0 else float("nan"), before_errors[label],
            "yes" if b and bp99 < GOAL_MS and before_errors[label] == 0 else "NO"))
    print("B: the VelmoraHttp before (BEFORE_BINARY), V: this build, both in turns with nginx.")


def main():
    run, hz = sys.argv[1], int(sys.argv[2])
    velmora, velmora_errors = read(run, "velmora")
    nginx, nginx_errors = read(run, "nginx")
    labels = sorted((set(velmora) | set(nginx)) - {ALL}, key=lambda l: (-len(velmora.get(l, [])), l))
    total = len(velmora.get(ALL, []))
    labels.append(ALL)

    header = "%-34s %6s %7s | %8s %8s %8s | %8s %8s %8s | %6s | %9s | %s" % (
        "route", "share", "req", "V p50", "V p99", "V max", "N p50", "N p99", "N max", "p99 V/N", "errors V/N",
        "V p99<100ms")
    print(header)
    print("-" * len(header))
    for label in labels:
        v = velmora.get(label, [])
        n = nginx.get(label, [])
        vp99, np99 = percentile(v, 0.99), percentile(n, 0.99)
        share = 100.0 * len(v) / total if total else 0.0
        print("%-34s %5.1f%% %7d | %8.2f %8.2f %8.1f | %8.2f %8.2f %8.1f | %7.1f | %4d/%-4d | %s" % (
            label.replace("_", " "), share, len(v), percentile(v, 0.5), vp99, v[-1] if v else float("nan"),
            percentile(n, 0.5), np99, n[-1] if n else float("nan"), vp99 / np99 if np99 > 0 else float("nan"),
            velmora_errors[label], nginx_errors[label],
            "yes" if v and vp99 < GOAL_MS and velmora_errors[label] == 0 else "NO"))
    print("V: VelmoraHttp, N: nginx serving the bytes VelmoraHttp answered; share: of VelmoraHttp's requests;"
          " errors: no answer or not 200; a route with errors does not meet the goal.")

    before, before_errors = read(run, "before")
    if before:
        print_before(labels, velmora, velmora_errors, before, before_errors)

    ticks = collections.Counter()
    server_ticks = collections.Counter()
    seconds = collections.Counter()
    with open(os.path.join(run, "db-ticks")) as f:
        for line in f:
            server, t, s, st = line.split()
            ticks[server] += int(t)
            seconds[server] += float(s)
            server_ticks[server] += int(st)
    for server, name in (("velmora", "VelmoraHttp"), ("before", "the VelmoraHttp before"),
                         ("nginx", "nginx (the writers alone)")):
        if seconds[server]:
            print("database CPU while %s was loaded: %.0f%% of one core (%.1f s CPU over %.0f s)" % (
                name, 100.0 * ticks[server] / hz / seconds[server], ticks[server] / hz, seconds[server]))
    answers = {"velmora": velmora, "before": before, "nginx": nginx}
    for server, name in (("velmora", "VelmoraHttp"), ("before", "the VelmoraHttp before"), ("nginx", "nginx")):
        count = len(answers[server].get(ALL, []))
        if seconds[server] and count:
            print("%s answered %.0f requests/s on average, using %.0f%% of one core (%.0f us CPU a request)" % (
                name, count / seconds[server], 100.0 * server_ticks[server] / hz / seconds[server],
                1e6 * server_ticks[server] / hz / count))


if __name__ == "__main__":
    main()
