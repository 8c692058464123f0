#!/usr/bin/env python3
"""A scriptable HTTP/HTTPS server on 127.0.0.1 for the back end's tests (standard library only).

Started by tests/support/test_server.cpp:

    python3 -I -B http_server.py --dir WORK_DIR [--https]

It listens on a port the system picks and prints one JSON line when ready:
    {"port": 41234, "ca_file": "WORK_DIR/tls/ca.pem"}      (ca_file only with --https)
With --https it first makes a certificate authority and a server certificate for 127.0.0.1 and
localhost with the openssl command, in WORK_DIR/tls.

Then it reads commands from standard input, one JSON object per line, and answers each with one
JSON line on standard output ({"ok": true, ...} or {"ok": false, "error": "..."}):
    {"op": "route", "path": "/a", ...route fields...}   serve this path (replaces an earlier route)
    {"op": "requests"}                                   the request log, oldest first
    {"op": "clear"}                                      empty the request log
It stops when standard input closes.

Route fields (all optional):
    status            int, default 200 (any number, e.g. 599)
    body_b64          the body, base64          file   serve this file's bytes
    content_type      default application/octet-stream
    headers           [[name, value], ...] added to the answer
    prefix            bool: also answer every path below this one
    ignore_range      bool: answer 200 with the whole body even when a Range is asked
    range_start       int: answer 206 from this offset whatever start the Range asked for
    rate              int bytes per second: send the body at this pace
    stall_after       int: send this many body bytes, then nothing more (connection left open)
    close_after       int: send this many body bytes, then close the connection
    no_length         bool: send no Content-Length and close the connection after the body
    redirect          {"to": path or URL, "count": N, "status": 302}: N redirects in a row,
                      through PATH?hop=1 ... PATH?hop=N-1, the last one to "to"
Request log entries: {"method", "path" (with query), "headers": [[name, value], ...], "body_b64"}.
An unknown path answers 404.
"""

import argparse
import base64
import http.server
import json
import os
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

STALL_SECONDS = 120
PACE_STEPS_PER_SECOND = 20


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.routes = {}
        self.log = []

    def add_route(self, route):
        with self.lock:
            self.routes[route["path"]] = route

    def find_route(self, path):
        with self.lock:
            if path in self.routes:
                return self.routes[path]
            best = None
            for route_path, route in self.routes.items():
                if route.get("prefix") and path.startswith(route_path.rstrip("/") + "/"):
                    if best is None or len(route_path) > len(best["path"]):
                        best = route
            return best

    def record(self, entry):
        with self.lock:
            self.log.append(entry)

    def requests(self):
        with self.lock:
            return list(self.log)

    def clear(self):
        with self.lock:
            self.log.clear()


def parse_range(value, total):
    """(first, last) for "bytes=a-", "bytes=a-b" or "bytes=-n"; None when unreadable."""
    if not value or not value.startswith("bytes=") or "," in value:
        return None
    first_text, _, last_text = value[len("bytes="):].partition("-")
    try:
        if first_text == "":
            count = int(last_text)
            return max(total - count, 0), total - 1
        first = int(first_text)
        last = int(last_text) if last_text else total - 1
        return first, min(last, total - 1)
    except ValueError:
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuorvaneTestServer"
    sys_version = ""

    def setup(self):
        super().setup()
        if isinstance(self.connection, ssl.SSLSocket):
            self.connection.settimeout(10)
            self.connection.do_handshake()
            self.connection.settimeout(None)

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_HEAD(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def do_PUT(self):
        self.answer()

    def read_request_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def answer(self):
        body_in = self.read_request_body()
        state = self.server.state
        state.record({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body_b64": base64.b64encode(body_in).decode("ascii"),
        })
        url = urllib.parse.urlsplit(self.path)
        route = state.find_route(url.path)
        if route is None:
            self.send_bytes(404, {"content_type": "text/plain"}, b"not found")
        elif "redirect" in route:
            self.send_redirect(route["redirect"], url)
        else:
            self.send_route(route)

    def send_redirect(self, redirect, url):
        count = int(redirect.get("count", 1))
        hop = int(urllib.parse.parse_qs(url.query).get("hop", ["0"])[0])
        target = redirect["to"] if hop + 1 >= count else "%s?hop=%d" % (url.path, hop + 1)
        self.send_response(int(redirect.get("status", 302)))
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_route(self, route):
        if "file" in route:
            with open(route["file"], "rb") as served:
                body = served.read()
        else:
            body = base64.b64decode(route.get("body_b64", ""))
        status = int(route.get("status", 200))
        extra = []
        wanted = self.headers.get("Range")
        if status == 200 and wanted and not route.get("ignore_range"):
            status, body, extra = self.ranged(route, wanted, body)
        self.send_bytes(status, route, body, extra)

    def ranged(self, route, wanted, body):
        total = len(body)
        span = parse_range(wanted, total)
        if span is None or span[0] >= total:
            return 416, b"", [["Content-Range", "bytes */%d" % total]]
        first, last = span
        if "range_start" in route:
            first, last = int(route["range_start"]), total - 1
        return 206, body[first:last + 1], [["Content-Range", "bytes %d-%d/%d" % (first, last, total)]]

    def send_bytes(self, status, route, body, extra_headers=()):
        self.send_response(status)
        self.send_header("Content-Type", route.get("content_type", "application/octet-stream"))
        if route.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        for name, value in list(route.get("headers", [])) + list(extra_headers):
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.send_body(route, body)

    def send_body(self, route, body):
        cut = len(body)
        for limit in ("stall_after", "close_after"):
            if limit in route:
                cut = min(cut, int(route[limit]))
        self.write_paced(body[:cut], route.get("rate"))
        if "stall_after" in route and cut < len(body):
            self.stall()
        if "close_after" in route and cut < len(body):
            self.close_connection = True
            self.connection.shutdown(2)

    def write_paced(self, data, rate):
        if not rate:
            self.wfile.write(data)
            self.wfile.flush()
            return
        step = max(1, int(rate) // PACE_STEPS_PER_SECOND)
        for start in range(0, len(data), step):
            self.wfile.write(data[start:start + step])
            self.wfile.flush()
            time.sleep(1.0 / PACE_STEPS_PER_SECOND)

    def stall(self):
        self.close_connection = True
        deadline = time.monotonic() + STALL_SECONDS
        while time.monotonic() < deadline and not self.server.stopping.is_set():
            time.sleep(0.05)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, tls_context):
        self.state = State()
        self.stopping = threading.Event()
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, address = super().get_request()
        if self.tls_context is not None:
            sock = self.tls_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate or hang up early are what tests do on purpose


def run_openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(tls_dir):
    """A throw-away certificate authority and a server certificate it signs for 127.0.0.1."""
    os.makedirs(tls_dir, exist_ok=True)
    ca_key, ca_pem = os.path.join(tls_dir, "ca.key"), os.path.join(tls_dir, "ca.pem")
    key, csr, pem = (os.path.join(tls_dir, name) for name in ("server.key", "server.csr", "server.pem"))
    extensions = os.path.join(tls_dir, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run_openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
                "-subj", "/CN=Quorvane Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run_openssl("req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(extensions, "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run_openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
                "-out", pem, "-days", "2", "-extfile", extensions)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    return context, ca_pem


def reply(payload):
    sys.stdout.write(json.dumps(payload) + "\n")
    sys.stdout.flush()


def handle_command(state, command):
    op = command.get("op")
    if op == "route":
        state.add_route(command)
        return {"ok": True}
    if op == "requests":
        return {"ok": True, "requests": state.requests()}
    if op == "clear":
        state.clear()
        return {"ok": True}
    return {"ok": False, "error": "unknown op %r" % (op,)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--https", action="store_true")
    options = parser.parse_args()

    tls_context, ca_file = (None, None)
    if options.https:
        tls_context, ca_file = make_certificates(os.path.join(options.dir, "tls"))
    server = Server(tls_context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    ready = {"port": server.server_address[1]}
    if ca_file:
        ready["ca_file"] = ca_file
    reply(ready)

    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            reply(handle_command(server.state, json.loads(line)))
        except Exception as error:  # a malformed command must not take the server down
            reply({"ok": False, "error": repr(error)})
    server.stopping.set()
    os._exit(0)


if __name__ == "__main__":
    main()
