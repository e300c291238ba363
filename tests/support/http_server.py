#!/usr/bin/env python3
"""A small HTTP server for the tests, on 127.0.0.1 only.

Usage: http_server.py --root DIR --log FILE [--tls CERT KEY] [--rate BYTES]

Prints "PORT <n>" on stdout once it listens, then serves until its parent
process goes away or 600 seconds have passed. Every request's path (with its
query) is appended to the log file, one per line, before it is answered; a
request with a Range header has a tab and the header's value after its path.
With --tls it speaks https only, with that certificate and key. With --rate each
connection sends a file's body at no more than that many bytes a second, as a
server on a line of that speed would.

Paths:
  /<file>                a static file under the root, with ETag and
                         Last-Modified; "Range: bytes=N-" gets 206 unless an
                         If-Range names neither of them
  /status/<code>         that status with a small HTML body
  /truncate/<file>       announces the full length, sends half, closes
  /nolength/<file>       no Content-Length; the body, then close
  /slow/<file>?ms=N&chunk=B
                         chunks of B bytes (default 16 KiB) with N ms between them
                         (default 50)
  /endless               200 without a length, then bytes until the client hangs up
  /stall                 headers announcing 1000000 bytes, then nothing
  /silent                reads the request and never answers
  /redirect?to=ADDRESS   302 to ADDRESS (a path, or a whole address such as
                         another server's http:// one)
  /redirects/<n>/<path>  a chain of n 302s that ends at /<path>

Prefixes that change how the path after them is answered, in any order:
  /delay/<ms>/           waits ms milliseconds first
  /norange/              ignores Range (always 200), sends no Accept-Ranges
  /noetag/               sends no ETag (Last-Modified remains)
  /stallafter/<n>/       sends n bytes of the body, then nothing
  /closeafter/<n>/       sends n bytes of the body, then closes
  /closeonce/<n>/        as closeafter, but only the first time this address is asked for
  /stallonce/<n>/        as stallafter, but only the first time this address is asked for
  /holdfirst/<ms>/       the first time this address is asked for: reads the file at once,
                         then waits ms milliseconds before it sends what it read
  /later/<dir>/          the first time this address is asked for, as if it were not there;
                         afterwards its file is looked up under <dir> instead
  /missing/<code>/       a file that isn't there is answered with that status instead of 404
"""

import argparse
import email.utils
import hashlib
import os
import re
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HARD_LIMIT_SECONDS = 600
CHUNK = 16 * 1024
DISCONNECTS = (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, socket.timeout, ssl.SSLError)
PREFIX = re.compile(
    r"^/(delay|stallafter|closeafter|closeonce|stallonce|holdfirst|missing)/(\d+)(/.*)$|^/(norange|noetag)(/.*)$|^/later/([\w.-]+)(/.*)$"
)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "TestServer/1"

    def log_message(self, format, *args):
        pass

    def setup(self):
        # The handshake runs here, on the connection's own thread, so that a client that never
        # finishes it holds up no one else.
        if self.server.tls:
            self.request.settimeout(10)
            self.request.do_handshake()
            self.request.settimeout(None)
        super().setup()

    def handle(self):
        try:
            super().handle()
        except DISCONNECTS:
            pass

    def do_GET(self):
        self.close_connection = True
        self.server.record(self.path, self.headers.get("Range"))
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

        self.ranges = True
        self.etag = True
        self.cut_after = None  # (bytes, "stall" or "close")
        self.snapshot = None
        self.folder = ""
        self.missing = 404
        hold_ms = 0

        while True:
            match = PREFIX.match(path)
            if not match:
                break
            if match.group(6):
                if not self.server.first_time("later " + self.path):
                    self.folder = match.group(6)
                path = match.group(7)
                continue
            if match.group(1) == "delay":
                time.sleep(int(match.group(2)) / 1000.0)
            elif match.group(1) in ("closeonce", "stallonce"):
                if self.server.first_time(match.group(1) + " " + self.path):
                    self.cut_after = (int(match.group(2)), match.group(1)[: -len("once")])
            elif match.group(1) == "missing":
                code = int(match.group(2))
                self.missing = code if 100 <= code <= 599 else 404
            elif match.group(1) == "holdfirst":
                if self.server.first_time("holdfirst " + self.path):
                    hold_ms = int(match.group(2))
            elif match.group(1):
                self.cut_after = (int(match.group(2)), match.group(1)[: -len("after")])
            elif match.group(4) == "norange":
                self.ranges = False
            else:
                self.etag = False
            path = match.group(3) or match.group(5)

        if hold_ms:
            self.snapshot = self.read_file_and_date(path)
            time.sleep(hold_ms / 1000.0)

        if path.startswith("/status/"):
            code = path[len("/status/"):]
            self.send_status(int(code) if code.isdigit() and 100 <= int(code) <= 599 else 404)
        elif path.startswith("/truncate/"):
            self.send_truncated(path[len("/truncate"):])
        elif path.startswith("/nolength/"):
            self.send_without_length(path[len("/nolength"):])
        elif path.startswith("/slow/"):
            ms = query.get("ms", ["50"])[0]
            chunk = query.get("chunk", [str(CHUNK)])[0]
            self.send_slowly(
                path[len("/slow"):], int(ms) if ms.isdigit() else 50, int(chunk) if chunk.isdigit() and int(chunk) > 0 else CHUNK
            )
        elif path == "/endless":
            self.send_endlessly()
        elif path == "/stall":
            self.stall()
        elif path == "/silent":
            self.wait_for_hang_up()
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", query.get("to", ["/"])[0])
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
        elif path.startswith("/redirects/"):
            count, _, rest = path[len("/redirects/"):].partition("/")
            left = int(count) - 1 if count.isdigit() else 0
            target = ("/redirects/%d/%s" % (left, rest)) if left > 0 else "/" + rest
            if parsed.query:
                target += "?" + parsed.query
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()
        else:
            self.send_file(path)

    # Anything that would resolve outside the root (.., symlinks) is treated as missing.
    def read_file(self, path):
        found = self.read_file_and_date(path)
        return found[0] if found else None

    def read_file_and_date(self, path):
        root = self.server.root
        candidate = os.path.realpath(os.path.join(root, self.folder, path.lstrip("/")))
        if os.path.commonpath([root, candidate]) != root or not os.path.isfile(candidate):
            return None
        with open(candidate, "rb") as f:
            return f.read(), os.fstat(f.fileno()).st_mtime

    def start(self, code, length=None, content_type="application/octet-stream", extra=()):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        if length is not None:
            self.send_header("Content-Length", str(length))
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()

    def send_body(self, data):
        if self.command != "HEAD":
            if self.server.rate:
                self.send_paced(data)
            else:
                self.wfile.write(data)
        self.wfile.flush()

    # Each piece leaves on its own schedule from the first, so that a late one catches up.
    def send_paced(self, data):
        piece = max(1024, min(CHUNK, self.server.rate // 20))
        started = time.monotonic()
        for offset in range(0, len(data), piece):
            due = started + offset / self.server.rate
            now = time.monotonic()
            if due > now:
                time.sleep(due - now)
            self.wfile.write(data[offset : offset + piece])

    def send_status(self, code):
        body = b"<html>not found</html>"
        self.start(code, len(body), "text/html")
        self.send_body(body)

    def send_file(self, path):
        found = self.snapshot or self.read_file_and_date(path)
        if found is None:
            return self.send_status(self.missing)
        data, mtime = found
        etag = '"%s"' % hashlib.sha256(data).hexdigest()[:20]
        last_modified = email.utils.formatdate(mtime, usegmt=True)
        extra = [("Last-Modified", last_modified)]
        if self.etag:
            extra.append(("ETag", etag))
        if self.ranges:
            extra.append(("Accept-Ranges", "bytes"))

        code, first = 200, 0
        asked = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", "").strip())
        guard = self.headers.get("If-Range")
        if self.ranges and asked and (guard is None or guard in (last_modified, etag if self.etag else None)):
            first = int(asked.group(1))
            if first >= len(data):
                self.start(416, 0, extra=extra + [("Content-Range", "bytes */%d" % len(data))])
                return self.send_body(b"")
            code = 206
            extra.append(("Content-Range", "bytes %d-%d/%d" % (first, len(data) - 1, len(data))))

        body = data[first:]
        self.start(code, len(body), extra=extra)
        if self.cut_after is None:
            return self.send_body(body)

        count, how = self.cut_after
        self.send_body(body[:count])
        if how == "close":
            self.connection.shutdown(socket.SHUT_RDWR)
        else:
            self.wait_for_hang_up()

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

    def send_slowly(self, path, ms, chunk):
        data = self.read_file(path)
        if data is None:
            return self.send_status(404)
        self.start(200, len(data))
        if self.command == "HEAD":
            return
        for offset in range(0, len(data), chunk):
            if offset > 0:
                time.sleep(ms / 1000.0)
            self.wfile.write(data[offset : offset + chunk])
            self.wfile.flush()

    def send_endlessly(self):
        self.start(200)
        if self.command == "HEAD":
            return
        block = bytes(range(256)) * (CHUNK // 256)
        while True:
            self.wfile.write(block)

    def stall(self):
        self.start(200, 1000000)
        self.wait_for_hang_up()

    # Sends nothing more until the client hangs up: the socket turns readable with nothing to read.
    def wait_for_hang_up(self):
        self.wfile.flush()
        self.connection.settimeout(0.2)
        while True:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if not readable:
                continue
            try:
                if not self.connection.recv(4096):
                    return
            except (socket.timeout, ssl.SSLWantReadError):
                pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, root, log, tls=None, rate=0):
        super().__init__(("127.0.0.1", 0), Handler)
        self.rate = rate
        self.root = os.path.realpath(root)
        self.log_path = log
        self.log_lock = threading.Lock()
        self.seen = set()
        self.tls = tls is not None
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(tls[0], tls[1])
            self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def first_time(self, key):
        with self.log_lock:
            if key in self.seen:
                return False
            self.seen.add(key)
            return True

    def record(self, path, range_header):
        line = path if range_header is None else path + "\t" + range_header
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8", errors="replace") as f:
                f.write(line + "\n")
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
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--rate", type=int, default=0, metavar="BYTES")
    args = parser.parse_args()
    if args.rate < 0:
        parser.error("--rate takes a number of bytes a second")

    parent = os.getppid()
    server = Server(args.root, args.log, args.tls, args.rate)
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
