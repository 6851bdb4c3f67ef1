#!/usr/bin/env python3
"""Holds idle connections open to a proxy on 127.0.0.1, for run_compare.sh's memory rows.

    hold_connections.py PORT COUNT [HOST:PORT] [MAX_SECONDS]

Opens COUNT connections to 127.0.0.1:PORT and sends nothing on them (an idle plain connection), or,
with HOST:PORT, sends a CONNECT for it on each and reads the answer head, which must say 200, and then
nothing more (an idle tunnel). Prints "held COUNT" once every connection is open, then keeps them until
it is killed or MAX_SECONDS (default 120) have passed. Prints "failed: WHY"
and exits 1 when a connection cannot be opened or a tunnel is refused.
"""
import resource
import socket
import sys
import time

# Each step waits at most this long: a proxy that stops answering must not hold the run.
STEP_SECONDS = 20


def raise_descriptor_limit(count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = count + 64
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want if hard == resource.RLIM_INFINITY else min(hard, want), hard))


def open_tunnel(conn, target):
    conn.sendall(b"CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (target, target))
    answer = b""
    while b"\r\n\r\n" not in answer:
        piece = conn.recv(4096)
        if not piece:
            raise OSError("the proxy closed the tunnel before its answer")
        answer += piece
        if len(answer) > 16384:
            raise OSError("no end to the answer head")
    status = answer.split(b"\r\n", 1)[0]
    if len(status.split()) < 2 or status.split()[1] != b"200":
        raise OSError("CONNECT answered %r" % status.decode("latin-1"))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    port = int(sys.argv[1])
    count = int(sys.argv[2])
    target = sys.argv[3].encode() if len(sys.argv) > 3 and sys.argv[3] else None
    max_seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 120.0
    raise_descriptor_limit(count)
    held = []
    try:
        for _ in range(count):
            conn = socket.create_connection(("127.0.0.1", port), timeout=STEP_SECONDS)
            held.append(conn)
            if target:
                open_tunnel(conn, target)
    except OSError as error:
        print("failed: after %d connections: %s" % (len(held), error), flush=True)
        sys.exit(1)
    print("held %d" % len(held), flush=True)
    time.sleep(max_seconds)
    for conn in held:
        conn.close()


if __name__ == "__main__":
    main()
