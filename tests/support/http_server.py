#!/usr/bin/env python3
"""A small HTTP server for the tests, on 127.0.0.1 only.

Usage: http_server.py --root DIR --log FILE

Prints "PORT <n>" on stdout once it listens, then serves until its parent
process goes away or 600 seconds have passed. Every request's path (with its
query) is appended to the log file, one per line, before it is answered.

Paths:
  /<file>                a static file under the root
  /status/<code>         that status with a small HTML body
  /truncate/<file>       announces the full length, sends half, closes
  /nolength/<file>       no Content-Length; the body, then close
  /slow/<file>?ms=N      16 KiB chunks with N ms between them (default 50)
  /stall                 headers announcing 1000000 bytes, then nothing
  /redirect?to=PATH      302 to PATH
  /delay/<ms>/<path>     waits ms milliseconds, then answers <path> as above
"""

import argparse
import os
import select
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HARD_LIMIT_SECONDS = 600
CHUNK = 16 * 1024
DISCONNECTS = (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, socket.timeout)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "TestServer/1"

    def log_message(self, format, *args):
        pass

    def handle(self):
        try:
            super().handle()
        except DISCONNECTS:
            pass

    def do_GET(self):
        self.close_connection = True
        self.server.record(self.path)
        try:
            self.route()
        except DISCONNECTS:
            pass

    def do_HEAD(self):
        self.do_GET()

    def route(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path)
        query = urllib.parse.parse_qs(parsed.query)

        while path.startswith("/delay/"):
            ms, _, rest = path[len("/delay/"):].partition("/")
            time.sleep(int(ms) / 1000.0 if ms.isdigit() else 0)
            path = "/" + rest

        if path.startswith("/status/"):
            code = path[len("/status/"):]
            self.send_status(int(code) if code.isdigit() and 100 <= int(code) <= 599 else 404)
        elif path.startswith("/truncate/"):
            self.send_truncated(path[len("/truncate"):])
        elif path.startswith("/nolength/"):
            self.send_without_length(path[len("/nolength"):])
        elif path.startswith("/slow/"):
            ms = query.get("ms", ["50"])[0]
            self.send_slowly(path[len("/slow"):], int(ms) if ms.isdigit() else 50)
        elif path == "/stall":
            self.stall()
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
        else:
            self.send_file(path)

    # Anything that would resolve outside the root (.., symlinks) is treated as missing.
    def read_file(self, path):
        root = self.server.root
        candidate = os.path.realpath(os.path.join(root, path.lstrip("/")))
        if os.path.commonpath([root, candidate]) != root or not os.path.isfile(candidate):
            return None
        with open(candidate, "rb") as f:
            return f.read()

    def start(self, code, length=None, content_type="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.send_header("Connection", "close")
        self.end_headers()

    def send_body(self, data):
        if self.command != "HEAD":
            self.wfile.write(data)
        self.wfile.flush()

    def send_status(self, code):
        body = b"<html>not found</html>"
        self.start(code, len(body), "text/html")
        self.send_body(body)

    def send_file(self, path):
        data = self.read_file(path)
        if data is None:
            return self.send_status(404)
        self.start(200, len(data))
        self.send_body(data)

    def send_truncated(self, path):
        data = self.read_file(path)
        if data is None:
            return self.send_status(404)
        self.start(200, len(data))
        self.send_body(data[: len(data) // 2])
        self.connection.shutdown(socket.SHUT_RDWR)

    def send_without_length(self, path):
        data = self.read_file(path)
        if data is None:
            return self.send_status(404)
        self.start(200)
        self.send_body(data)

    def send_slowly(self, path, ms):
        data = self.read_file(path)
        if data is None:
            return self.send_status(404)
        self.start(200, len(data))
        if self.command == "HEAD":
            return
        for offset in range(0, len(data), CHUNK):
            if offset > 0:
                time.sleep(ms / 1000.0)
            self.wfile.write(data[offset : offset + CHUNK])
            self.wfile.flush()

    def stall(self):
        self.start(200, 1000000)
        # Wait for the client to hang up: the socket turns readable with nothing to read.
        while True:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable and not self.connection.recv(4096, socket.MSG_PEEK):
                return
            if readable:
                self.connection.recv(4096)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, root, log):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = os.path.realpath(root)
        self.log_path = log
        self.log_lock = threading.Lock()

    def record(self, path):
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8", errors="replace") as f:
                f.write(path + "\n")
                f.flush()

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], DISCONNECTS):
            super().handle_error(request, client_address)


def watch_parent(parent):
    started = time.monotonic()
    while os.getppid() == parent and time.monotonic() - started < HARD_LIMIT_SECONDS:
        time.sleep(0.2)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    parent = os.getppid()
    server = Server(args.root, args.log)
    threading.Thread(target=watch_parent, args=(parent,), daemon=True).start()

    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    # Let the reader see end-of-file after the port line.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)

    server.serve_forever(poll_interval=0.2)


if __name__ == "__main__":
    main()
