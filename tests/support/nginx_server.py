#!/usr/bin/env python3
"""Debian's nginx for the tests, serving a folder on 127.0.0.1 only, as a lab's mirror would.

Usage: nginx_server.py --root DIR --log FILE

Runs nginx as one process (no master, no daemon) with its configuration, pid
file, temporary folders and error log in a folder of its own, on a free port.
Prints "PORT <n>" on stdout once it answers, then keeps it running until its
parent process goes away or 600 seconds have passed; nginx ends with it, even
when this process is killed. Every request's path is appended to the log file,
one per line, and a request with a Range header has a tab and its value after
the path.
"""

import argparse
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HARD_LIMIT_SECONDS = 600
NGINX = "/usr/sbin/nginx"
PR_SET_PDEATHSIG = 1

CONFIG = """
daemon off;
master_process off;
worker_processes 1;
pid {state}/nginx.pid;
error_log {state}/error.log;
events {{ worker_connections 256; }}
http {{
    log_format paths '$request_uri\\t$http_range';
    access_log {log} paths;
    client_body_temp_path {state}/body;
    proxy_temp_path {state}/proxy;
    fastcgi_temp_path {state}/fastcgi;
    uwsgi_temp_path {state}/uwsgi;
    scgi_temp_path {state}/scgi;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port};
        root {root};
    }}
}}
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def end_with_parent():
    # nginx gets SIGTERM when this process ends, however it ends.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    parent = os.getppid()
    state = tempfile.mkdtemp(prefix="vorlane-nginx-")

    try:
        for _ in range(5):
            port = free_port()
            with open(os.path.join(state, "nginx.conf"), "w") as f:
                f.write(CONFIG.format(state=state, log=os.path.abspath(args.log), port=port,
                                      root=os.path.abspath(args.root)))
            server = subprocess.Popen([NGINX, "-p", state, "-c", os.path.join(state, "nginx.conf")],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      preexec_fn=end_with_parent)
            deadline = time.monotonic() + 20
            while server.poll() is None and not answers(port) and time.monotonic() < deadline:
                time.sleep(0.05)
            if server.poll() is None and answers(port):
                break
            server.kill()
            server.wait()
        else:
            sys.stderr.write(open(os.path.join(state, "error.log")).read())
            sys.exit(1)

        sys.stdout.write("PORT %d\n" % port)
        sys.stdout.flush()
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.close(devnull)

        started = time.monotonic()
        while os.getppid() == parent and server.poll() is None and time.monotonic() - started < HARD_LIMIT_SECONDS:
            time.sleep(0.2)
        server.terminate()
        server.wait()
    finally:
        shutil.rmtree(state, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    main()
