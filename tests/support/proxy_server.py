#!/usr/bin/env python3
"""A small HTTP proxy for the tests, on 127.0.0.1 only, reaching 127.0.0.1 only.

Usage: proxy_server.py --log FILE

Prints "PORT <n>" on stdout once it listens, then serves until its parent
process goes away or 600 seconds have passed. Each request's method and
target are appended to the log file, one line per request, before it is
served:
  CONNECT 127.0.0.1:<port>        a tunnel, as clients open for https
  GET http://127.0.0.1:<port>/... a forward request, as clients send for http
Any other host is refused with 403, so nothing the tests run leaves the machine.
"""

import argparse
import os
import select
import socket
import sys
import threading
import time
import urllib.parse
from socketserver import BaseRequestHandler, ThreadingTCPServer

HARD_LIMIT_SECONDS = 600
MAX_HEAD = 64 * 1024
IDLE_SECONDS = 60


class Handler(BaseRequestHandler):
    def handle(self):
        self.request.settimeout(IDLE_SECONDS)
        try:
            head, rest = self.read_head()
            if head is None:
                return
            request_line, _, header_text = head.partition(b"\r\n")
            parts = request_line.decode("latin-1").split(" ")
            if len(parts) != 3:
                return self.refuse(400)
            method, target, _ = parts
            self.server.record(method + " " + target)
            if method == "CONNECT":
                self.tunnel(target, rest)
            else:
                self.forward(method, target, header_text, rest)
        except (OSError, ValueError):
            pass

    def read_head(self):
        data = b""
        while b"\r\n\r\n" not in data:
            if len(data) > MAX_HEAD:
                return None, b""
            chunk = self.request.recv(4096)
            if not chunk:
                return None, b""
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        return head, rest

    def refuse(self, code):
        self.request.sendall(b"HTTP/1.1 %d Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % code)

    # Only this machine's loopback address is ever reached.
    def connect(self, host, port):
        if host != "127.0.0.1" or not 0 < port < 65536:
            self.refuse(403)
            return None
        return socket.create_connection((host, port), timeout=IDLE_SECONDS)

    def tunnel(self, target, rest):
        host, _, port = target.rpartition(":")
        upstream = self.connect(host, int(port) if port.isdigit() else 0)
        if upstream is None:
            return
        with upstream:
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if rest:
                upstream.sendall(rest)
            self.relay(upstream)

    def forward(self, method, target, header_text, rest):
        address = urllib.parse.urlsplit(target)
        if address.scheme != "http" or address.hostname is None:
            return self.refuse(400)
        upstream = self.connect(address.hostname, address.port or 80)
        if upstream is None:
            return
        path = (address.path or "/") + ("?" + address.query if address.query else "")
        # Hop-by-hop and proxy headers stay here; the server hears one request, then a close.
        headers = [
            line
            for line in header_text.split(b"\r\n")
            if line and not line.lower().startswith((b"proxy-", b"connection:", b"keep-alive:"))
        ]
        request = ("%s %s HTTP/1.1\r\n" % (method, path)).encode("latin-1")
        request += b"\r\n".join(headers + [b"Connection: close"]) + b"\r\n\r\n" + rest
        with upstream:
            upstream.sendall(request)
            self.relay(upstream)

    # Copies both ways until either side closes or nothing moves for IDLE_SECONDS.
    def relay(self, upstream):
        sockets = [self.request, upstream]
        while True:
            readable, _, _ = select.select(sockets, [], [], IDLE_SECONDS)
            if not readable:
                return
            for source in readable:
                data = source.recv(65536)
                if not data:
                    return
                (upstream if source is self.request else self.request).sendall(data)


class Server(ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, log):
        super().__init__(("127.0.0.1", 0), Handler)
        self.log_path = log
        self.log_lock = threading.Lock()

    def record(self, line):
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8", errors="replace") as f:
                f.write(line + "\n")
                f.flush()


def watch_parent(parent):
    started = time.monotonic()
    while os.getppid() == parent and time.monotonic() - started < HARD_LIMIT_SECONDS:
        time.sleep(0.2)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    parent = os.getppid()
    server = Server(args.log)
    threading.Thread(target=watch_parent, args=(parent,), daemon=True).start()

    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)

    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
