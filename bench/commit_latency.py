#!/usr/bin/env python3
"""Commit latency and refusals as the database's clients saw them, from a
packet capture of their connections (tcpdump -i lo 'tcp port PORT').

Usage: commit_latency.py CAPTURE [CAPTURE...] PORT

Several captures (separate stretches of one run) are read in turn and
counted together; a request is never matched with an answer in another
capture, and a COMMIT left pending at the end of one counts as unanswered.

The clients speak the MySQL text protocol in the clear on loopback. For every
COMMIT a client sends (COM_QUERY "COMMIT"), the time until the first answer on
that connection is its latency; the answer is OK, an error (with its code), or
none at all when the connection closed first (the client cannot know whether
the commit landed). Every error answer to any statement is counted by code.

Prints "key value" lines for the benchmark script to read:
    commits N, commit_ok N, commit_p50_ms X, commit_p99_ms X, commit_max_ms X,
    commit_unanswered N, commit_error_<code> N, error_<code> N
Standard library only.
"""
import math
import struct
import sys

LINK_ETHERNET = 1
LINK_LINUX_SLL = 113
LINK_LINUX_SLL2 = 276
COM_QUERY = 0x03


def packets(path):
    """(timestamp in seconds, link type, frame bytes) for each captured frame."""
    with open(path, "rb") as f:
        header = f.read(24)
        if len(header) < 24:
            return
        magic = struct.unpack("<I", header[:4])[0]
        if magic in (0xA1B2C3D4, 0xA1B23C4D):
            endian = "<"
        else:
            endian = ">"
            magic = struct.unpack(">I", header[:4])[0]
        if magic not in (0xA1B2C3D4, 0xA1B23C4D):
            raise SystemExit(f"{path}: not a pcap file")
        fraction = 1e-9 if magic == 0xA1B23C4D else 1e-6
        link = struct.unpack(endian + "I", header[20:24])[0]
        while True:
            record = f.read(16)
            if len(record) < 16:
                return
            seconds, sub, captured, _ = struct.unpack(endian + "IIII", record)
            data = f.read(captured)
            if len(data) < captured:
                return
            yield seconds + sub * fraction, link, data


def tcp_segment(link, frame):
    """(source port, destination port, flags, payload) of an IPv4 TCP frame, or None."""
    if link == LINK_ETHERNET:
        offset, ether_type = 14, struct.unpack(">H", frame[12:14])[0]
    elif link == LINK_LINUX_SLL:
        offset, ether_type = 16, struct.unpack(">H", frame[14:16])[0]
    elif link == LINK_LINUX_SLL2:
        offset, ether_type = 20, struct.unpack(">H", frame[0:2])[0]
    else:
        return None
    if ether_type != 0x0800 or len(frame) < offset + 20:
        return None
    ip = frame[offset:]
    if ip[9] != 6:
        return None
    ip_header = (ip[0] & 0x0F) * 4
    total = struct.unpack(">H", ip[2:4])[0]
    tcp = ip[ip_header:]
    if len(tcp) < 20:
        return None
    sport, dport = struct.unpack(">HH", tcp[0:4])
    tcp_header = (tcp[12] >> 4) * 4
    flags = tcp[13]
    payload_length = total - ip_header - tcp_header
    payload = tcp[tcp_header:tcp_header + max(payload_length, 0)]
    return sport, dport, flags, payload, payload_length


def percentile(sorted_values, fraction):
    """Nearest rank: the smallest value that `fraction` of the values do not exceed."""
    if not sorted_values:
        return 0.0
    return sorted_values[max(0, math.ceil(fraction * len(sorted_values)) - 1)]


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    paths, port = sys.argv[1:-1], int(sys.argv[-1])
    pending_commit = {}   # client port -> time the COMMIT left
    awaiting = set()      # client ports with a request not answered yet
    latencies = []
    commit_errors = {}
    errors = {}
    commits = 0
    unanswered = 0
    for path in paths:
        pending_commit.clear()
        awaiting.clear()
        for at, link, frame in packets(path):
            segment = tcp_segment(link, frame)
            if segment is None:
                continue
            sport, dport, flags, payload, length = segment
            closing = flags & 0x05  # FIN or RST
            if dport == port:
                client = sport
                if length > 0 and len(payload) >= 5:
                    awaiting.add(client)
                    if payload[4] == COM_QUERY and payload[5:].strip().upper() == b"COMMIT":
                        commits += 1
                        pending_commit[client] = at
                if closing and client in pending_commit:
                    unanswered += 1
                    del pending_commit[client]
            elif sport == port:
                client = dport
                if length > 0 and client in awaiting and len(payload) >= 5:
                    awaiting.discard(client)
                    error = None
                    if payload[4] == 0xFF and len(payload) >= 7:
                        error = struct.unpack("<H", payload[5:7])[0]
                        errors[error] = errors.get(error, 0) + 1
                    started = pending_commit.pop(client, None)
                    if started is not None:
                        if error is None:
                            latencies.append((at - started) * 1000.0)
                        else:
                            commit_errors[error] = commit_errors.get(error, 0) + 1
                elif closing and client in pending_commit:
                    unanswered += 1
                    del pending_commit[client]
        unanswered += len(pending_commit)
    latencies.sort()
    print(f"commits {commits}")
    print(f"commit_ok {len(latencies)}")
    print(f"commit_p50_ms {percentile(latencies, 0.50):.2f}")
    print(f"commit_p99_ms {percentile(latencies, 0.99):.2f}")
    print(f"commit_max_ms {(latencies[-1] if latencies else 0.0):.2f}")
    print(f"commit_unanswered {unanswered}")
    for code, count in sorted(commit_errors.items()):
        print(f"commit_error_{code} {count}")
    for code, count in sorted(errors.items()):
        print(f"error_{code} {count}")


if __name__ == "__main__":
    main()
