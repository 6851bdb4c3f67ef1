#!/usr/bin/env python3
"""Origin of the upload row: reads each request's head and exactly Content-Length bytes of body in
large receives, then answers 200 with the count of body bytes it got, and closes. The answer comes only
after the whole body, so the client's total time is the time the upload took.

    upload_sink.py PORT      (listens on 127.0.0.1 only; ends when killed)
"""
import socket
import sys
import threading

BLOCK = 1 << 20


def serve(conn):
    with conn:
        head = b""
        while b"\r\n\r\n" not in head:
            got = conn.recv(65536)
            if not got:
                return
            head += got
        end = head.index(b"\r\n\r\n") + 4
        length = 0
        for line in head[:end].split(b"\r\n"):
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        received = len(head) - end
        buf = bytearray(BLOCK)
        view = memoryview(buf)
        while received < length:
            n = conn.recv_into(view, min(BLOCK, length - received))
            if n == 0:
                break
            received += n
        body = str(received).encode()
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(64)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
