#!/usr/bin/env python3
"""A loopback HTTPS stand-in for Skarnel Hub's hosted backend, for tests and demos.

It listens on 127.0.0.1 only, with a server certificate from a CA made for this run (by the
openssl command), and speaks the backend's storage protocol: the list request of a bucket and the
public downloads of its objects (with Range), and a signed-in user's profile row and logout. Tests script it over standard input, one JSON object
per line, and get one JSON line back for each; see tests/README.md for the commands. End of input
stops the server.

The first line on standard output is a JSON object:
  {"url": "https://127.0.0.1:PORT", "ca_file": "/path/ca.pem", "pid": PID}
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote, urlsplit

LIST_PREFIX = "/storage/v1/object/list/"
PROFILES_PATH = "/rest/v1/skarn_profiles"
LOGOUT_PATH = "/auth/v1/logout"
TEMPLATE_FUNCTION = "/functions/v1/skarnel-package"
STORE_PREFIX = "/store/"
PUBLIC_PREFIX = "/storage/v1/object/public/"
CHUNK = 256 * 1024


# ---- certificates -------------------------------------------------------------------------------

def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 and localhost, signed by it."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3",
        "-subj", "/CN=Skarnel Hub test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "3", "-extfile", "server.ext")
    return os.path.join(folder, "ca.pem"), os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


# ---- objects ------------------------------------------------------------------------------------

class Obj:
    """An object of a bucket: bytes in memory, a file on disk, or a synthetic body of a given size."""

    def __init__(self, data=None, path=None, size=None):
        self.data, self.path = data, path
        if data is not None:
            self.size = len(data)
        elif path is not None:
            self.size = os.path.getsize(path)
        else:
            self.size = int(size)
        self.created = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
        self.id = str(uuid.uuid4())

    def chunks(self, start, end):
        """The bytes start..end-1 in pieces."""
        if self.data is not None:
            for i in range(start, end, CHUNK):
                yield self.data[i:min(end, i + CHUNK)]
        elif self.path is not None:
            with open(self.path, "rb") as f:
                f.seek(start)
                left = end - start
                while left > 0:
                    piece = f.read(min(CHUNK, left))
                    if not piece:
                        return
                    left -= len(piece)
                    yield piece
        else:
            # Synthetic: byte i is i mod 251, so any range is cheap and checkable.
            block = bytes(i % 251 for i in range(251)) * (CHUNK // 251 + 2)
            pos = start
            while pos < end:
                n = min(CHUNK, end - pos)
                off = pos % 251
                yield block[off:off + n]
                pos += n

    def sha256(self):
        digest = hashlib.sha256()
        for piece in self.chunks(0, self.size):
            digest.update(piece)
        return digest.hexdigest()

    def etag(self):
        return '"' + hashlib.md5((self.id + str(self.size)).encode()).hexdigest() + '"'


# ---- state --------------------------------------------------------------------------------------

class State:
    def __init__(self, api_key):
        self.lock = threading.Lock()
        self.api_key = api_key
        self.buckets = {}     # bucket -> {name: Obj}
        self.routes = []      # scripted answers, first match wins
        self.requests = []    # every request, in arrival order
        self.proxied = []     # CONNECT targets seen by the proxy
        self.profiles = {}    # user id -> profile row
        self.template_list = []      # what the template function lists
        self.templates = {}          # template id -> its object and link answer
        self.template_tokens = None  # access tokens the function accepts (None: any)
        self.links = {}              # signature -> the object it opens, with its uses and deadline
        self.expired_status = 403    # the store's answer to an expired or unknown signature
        self.store_rate = None       # bytes per second of every store answer
        self.holds = {}              # hold name -> the event that releases its answers
        self.stopping = threading.Event()
        self.stalls = threading.Event()  # set when the stalls that pause now are ended

    def stall(self, script):
        """Pauses for the route's stall time, or until the server stops or its stalls are ended."""
        with self.lock:
            ended = self.stalls
        if not self.stopping.is_set():
            ended.wait(script.get("stall_ms", 3600 * 1000) / 1000.0)

    def end_stalls(self):
        with self.lock:
            self.stalls.set()
            self.stalls = threading.Event()

    def hold_event(self, name):
        with self.lock:
            return self.holds.setdefault(name, threading.Event())

    def match_route(self, method, target):
        path = target.split("?", 1)[0]
        with self.lock:
            for r in self.routes:
                if r.get("method", method) != method:
                    continue
                want = r["path"]
                got = target if "?" in want else path
                if want.endswith("*"):
                    if not got.startswith(want[:-1]):
                        continue
                elif got != want:
                    continue
                if "times" in r:
                    r["times"] -= 1
                    if r["times"] <= 0:
                        self.routes.remove(r)
                return dict(r)
        return None


STATE = None


def storage_error(status, error, message):
    return status, {"statusCode": str(status), "error": error, "message": message}


# ---- the HTTPS handler --------------------------------------------------------------------------

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "hub-backend"

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        # The handshake runs here, on the connection's own thread, so a silent client never holds
        # the accept loop.
        self.request.settimeout(30)
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            self.request.close()
            raise
        self.request.settimeout(None)
        super().setup()

    def handle(self):
        try:
            super().handle()
        except (ConnectionError, ssl.SSLError, OSError):
            pass

    def do_GET(self):
        try:
            self.serve()
        except (ConnectionError, ssl.SSLError, BrokenPipeError):
            raise
        except Exception:
            # A fault of the script or of this tool: say so loudly rather than drop the connection.
            traceback.print_exc()
            self.close_connection = True
            try:
                self.answer_json(500, {"statusCode": "500", "error": "backend_fault",
                                       "message": traceback.format_exc(limit=1)})
            except OSError:
                pass

    do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = do_GET

    # -- reading and recording --

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        return self.rfile.read(int(length))

    def record(self, body):
        entry = {"method": self.command, "target": self.path,
                 "headers": [[k, v] for k, v in self.headers.items()],
                 "peer_port": self.client_address[1]}
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body_base64"] = base64.b64encode(body).decode()
        with STATE.lock:
            STATE.requests.append(entry)

    # -- answering --

    def drop(self):
        """Closes the connection at once, with a reset rather than a clean close."""
        try:
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True

    def send_head(self, status, headers, length):
        self.send_response(status)
        names = {k.lower() for k, _ in headers}
        for k, v in headers:
            self.send_header(k, v)
        if length is not None and "content-length" not in names:
            self.send_header("Content-Length", str(length))
        # Without a length a client can read (none, or a text such as "12a"), the body ends when
        # the connection does.
        if length is None or not isinstance(length, int) or isinstance(length, bool):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()

    def send_chunks(self, chunks, script):
        """Sends the body pieces, with the script's stall and drop points."""
        sent = 0
        stall_after = script.get("stall_after")
        drop_after = script.get("drop_after")
        rate = script.get("rate")
        started = time.monotonic()
        stalled = False
        for piece in chunks:
            while piece:
                cut = len(piece)
                if rate:
                    # At most `rate` bytes a second: pieces of a tenth of it, each sent on time.
                    cut = min(cut, max(1, rate // 10))
                    due = started + sent / rate
                    if due > time.monotonic():
                        STATE.stopping.wait(due - time.monotonic())
                if stall_after is not None and not stalled:
                    cut = min(cut, max(0, stall_after - sent))
                if drop_after is not None:
                    cut = min(cut, max(0, drop_after - sent))
                if cut:
                    self.wfile.write(piece[:cut])
                    sent += cut
                    piece = piece[cut:]
                if stall_after is not None and not stalled and sent >= stall_after:
                    self.wfile.flush()
                    stalled = True
                    STATE.stall(script)
                if drop_after is not None and sent >= drop_after:
                    self.wfile.flush()
                    self.drop()
                    return
        if stall_after is not None and not stalled:
            self.wfile.flush()
            STATE.stall(script)
        if drop_after is not None:
            self.wfile.flush()
            self.drop()

    def answer_json(self, status, value, script=None):
        body = json.dumps(value).encode()
        self.answer_bytes(status, [("Content-Type", "application/json")], body, script or {})

    def answer_bytes(self, status, headers, body, script):
        length = script["content_length"] if "content_length" in script else len(body)
        self.send_head(status, headers, length)
        if self.command != "HEAD":
            self.send_chunks([body], script)

    def answer_object(self, obj, script):
        """A whole object or the range the request asks for."""
        status = script.get("status", 200)
        start, end = 0, obj.size
        headers = [("Content-Type", "application/octet-stream"), ("ETag", obj.etag()),
                   ("Accept-Ranges", "bytes"), ("Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT")]
        rng = self.headers.get("Range")
        if rng and "status" not in script:
            parsed = parse_range(rng, obj.size)
            if parsed is None:
                self.send_head(416, [("Content-Range", "bytes */%d" % obj.size)], 0)
                return
            start, end = parsed
            status = 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, obj.size)))
        headers += header_list(script)
        length = script["content_length"] if "content_length" in script else end - start
        self.send_head(status, headers, length)
        if self.command != "HEAD":
            self.send_chunks(obj.chunks(start, end), script)

    def serve(self):
        body = self.read_body()
        self.record(body)
        script = STATE.match_route(self.command, self.path)
        if script and script.get("delay_ms"):
            STATE.stopping.wait(script["delay_ms"] / 1000.0)
        if script and script.get("hold"):
            # Recorded above, so a test sees the request waiting and acts before it releases it.
            released = STATE.hold_event(script["hold"])
            while not released.wait(0.05) and not STATE.stopping.is_set():
                pass
        if script and script.get("drop") == "now":
            self.drop()
            return
        if script and script.get("drop") == "after_headers":
            script = dict(script, drop_after=0)

        if script and any(k in script for k in ("body", "body_base64", "body_size", "json", "object")):
            self.answer_scripted(script)
            return
        self.answer_builtin(body, script or {})

    def answer_scripted(self, script):
        status = script.get("status", 200)
        headers = header_list(script)
        if "object" in script:
            ref = script["object"]
            obj = STATE.buckets.get(ref["bucket"], {}).get(ref["name"])
            if obj is None:
                self.answer_json(*storage_error(404, "not_found", "Object not found"))
                return
            self.answer_object(obj, script)
            return
        if "body_size" in script:
            obj = Obj(size=script["body_size"])
            length = script["content_length"] if "content_length" in script else obj.size
            self.send_head(status, headers, length)
            if self.command != "HEAD":
                self.send_chunks(obj.chunks(0, obj.size), script)
            return
        if "json" in script:
            body = json.dumps(script["json"]).encode()
            if not any(k.lower() == "content-type" for k, _ in headers):
                headers.append(("Content-Type", "application/json"))
        elif "body_base64" in script:
            body = base64.b64decode(script["body_base64"])
        else:
            body = script["body"].encode()
        self.answer_bytes(status, headers, body, script)

    # -- the storage protocol --

    def answer_builtin(self, body, script):
        path = urlsplit(self.path).path
        if path == PROFILES_PATH:
            self.profile_rows(script)
        elif path == LOGOUT_PATH:
            self.logout(script)
        elif path == TEMPLATE_FUNCTION:
            self.template_function(body, script)
        elif path.startswith(STORE_PREFIX):
            self.template_store(path[len(STORE_PREFIX):], script)
        elif path.startswith(LIST_PREFIX):
            self.storage_list(unquote(path[len(LIST_PREFIX):]), body, script)
        elif path.startswith(PUBLIC_PREFIX):
            bucket, _, name = path[len(PUBLIC_PREFIX):].partition("/")
            self.storage_public(unquote(bucket), unquote(name), script)
        else:
            self.answer_json(*storage_error(404, "not_found", "No route for " + path), script)

    def check_keys(self):
        """The gateway's checks: the publishable key as apikey, and a bearer token."""
        if STATE.api_key is None:
            return None
        if self.headers.get("apikey") is None:
            return 401, {"message": "No API key found in request"}
        if self.headers.get("apikey") != STATE.api_key:
            return 401, {"message": "Invalid API key"}
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer ") or auth[len("Bearer "):] != STATE.api_key:
            return 401, {"message": "Invalid authorization header"}
        return None

    def storage_list(self, bucket, body, script):
        if self.command != "POST":
            self.answer_json(*storage_error(405, "method_not_allowed", "Use POST"), script)
            return
        refused = self.check_keys()
        if refused:
            self.answer_json(*refused, script)
            return
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/json":
            self.answer_json(*storage_error(400, "invalid_request", "Content-Type must be application/json"), script)
            return
        try:
            query = json.loads(body.decode("utf-8"))
            prefix = query.get("prefix", "")
            limit = int(query.get("limit", 100))
            sort = query.get("sortBy", {"column": "name", "order": "asc"})
            if not isinstance(prefix, str) or not isinstance(sort, dict):
                raise ValueError("prefix and sortBy")
        except (ValueError, AttributeError, UnicodeDecodeError):
            self.answer_json(*storage_error(400, "invalid_request", "The body is not a list query"), script)
            return
        if bucket not in STATE.buckets:
            self.answer_json(*storage_error(404, "not_found", "Bucket not found"), script)
            return
        with STATE.lock:
            items = [(n, o) for n, o in STATE.buckets[bucket].items() if n.startswith(prefix)]
        items.sort(key=lambda it: it[0], reverse=sort.get("order") == "desc")
        out = []
        for name, obj in items[:max(0, limit)]:
            out.append({
                "name": name, "id": obj.id, "updated_at": obj.created, "created_at": obj.created,
                "last_accessed_at": obj.created,
                "metadata": {"eTag": obj.etag(), "size": obj.size, "mimetype": "application/zip",
                             "cacheControl": "max-age=3600", "lastModified": obj.created,
                             "contentLength": obj.size, "httpStatusCode": 200},
            })
        self.answer_json(script.get("status", 200), out, script)

    # -- the REST and authentication interfaces of a signed-in user --

    def check_user(self):
        """The gateway's checks for a user's call: the publishable key as apikey, and a bearer JWT
        that has not expired (its signature is not checked)."""
        if STATE.api_key is not None and self.headers.get("apikey") != STATE.api_key:
            return 401, {"message": "Invalid API key"}
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return 401, {"message": "Invalid authorization header"}
        try:
            payload = auth[len("Bearer "):].split(".")[1]
            claims = json.loads(base64.urlsafe_b64decode(payload + "=" * (-len(payload) % 4)))
            if not isinstance(claims.get("exp"), int) or claims["exp"] <= time.time():
                return 401, {"code": "PGRST301", "message": "JWT expired"}
        except (IndexError, ValueError, AttributeError):
            return 401, {"code": "PGRST301", "message": "JWT could not be decoded"}
        return None

    def profile_rows(self, script):
        """GET select=...&id=eq.{id}: the matching rows with the selected columns, as PostgREST."""
        if self.command != "GET":
            self.answer_json(405, {"message": "Use GET"}, script)
            return
        refused = self.check_user()
        if refused:
            self.answer_json(*refused, script)
            return
        query = dict(parse_qsl(urlsplit(self.path).query, keep_blank_values=True))
        columns = [c for c in query.get("select", "*").split(",") if c]
        wanted = query.get("id", "")
        if not wanted.startswith("eq."):
            self.answer_json(400, {"code": "PGRST100", "message": "id must be filtered with eq."}, script)
            return
        with STATE.lock:
            row = STATE.profiles.get(wanted[len("eq."):])
        rows = [] if row is None else [row if columns == ["*"] else {c: row.get(c) for c in columns}]
        self.answer_json(script.get("status", 200), rows, script)

    def logout(self, script):
        """POST ?scope=local: ends the session; 204 without a body."""
        if self.command != "POST":
            self.answer_json(405, {"message": "Use POST"}, script)
            return
        refused = self.check_user()
        if refused:
            self.answer_json(*refused, script)
            return
        self.send_head(script.get("status", 204), header_list(script), 0)

    def storage_public(self, bucket, name, script):
        if self.command not in ("GET", "HEAD"):
            self.answer_json(*storage_error(405, "method_not_allowed", "Use GET"), script)
            return
        with STATE.lock:
            obj = STATE.buckets.get(bucket, {}).get(name)
        if obj is None:
            self.answer_json(*storage_error(404, "not_found", "Object not found"), script)
            return
        self.answer_object(obj, script)


    # -- the template server function and the object store behind its links --

    def template_function(self, body, script):
        refused = self.check_template_keys()
        if refused:
            self.answer_json(*refused, script)
            return
        query = urlsplit(self.path).query
        if self.command == "GET" and query == "list=1":
            with STATE.lock:
                listing = STATE.template_list
            self.answer_json(script.get("status", 200), listing, script)
            return
        if self.command != "POST":
            self.answer_json(405, {"error": "method not allowed"}, script)
            return
        try:
            wanted = json.loads(body.decode("utf-8"))["template"]
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            self.answer_json(400, {"error": "bad request"}, script)
            return
        with STATE.lock:
            entry = STATE.templates.get(wanted) if isinstance(wanted, str) else None
        if entry is None:
            self.answer_json(400, {"error": "unknown template"}, script)
            return
        if not entry.get("published", True):
            self.answer_json(404, {"error": "not published"}, script)
            return
        self.answer_json(script.get("status", 200), self.make_link(entry), script)

    def check_template_keys(self):
        """The gateway's key, and a user's token the function accepts (any, unless tokens were set)."""
        if STATE.api_key is not None and self.headers.get("apikey") != STATE.api_key:
            return 401, {"message": "Invalid API key"}
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("Bearer "):
            return 401, {"error": "no bearer token"}
        token = auth[len("Bearer "):]
        with STATE.lock:
            tokens = STATE.template_tokens
        if tokens is not None and token not in tokens and not (self.command == "GET" and token == STATE.api_key):
            return 401, {"error": "invalid token"}
        return None

    def make_link(self, entry):
        """A fresh signed address of the template's object, with the entry's answer fields."""
        with STATE.lock:
            obj = STATE.buckets.get(entry["bucket"], {}).get(entry["name"])
            signature = uuid.uuid4().hex
            STATE.links[signature] = {"bucket": entry["bucket"], "name": entry["name"],
                                      "uses": entry.get("link_uses"),
                                      "until": time.monotonic() + entry["link_ms"] / 1000.0
                                      if entry.get("link_ms") else None}
        host = entry.get("host", "127.0.0.1:%d" % self.server.server_address[1])
        answer = {"url": "https://%s%s%s/%s?sig=%s" % (host, STORE_PREFIX, entry["bucket"], entry["name"], signature),
                  "file_name": entry.get("file_name", entry["name"]),
                  "sha256": entry["sha256"] if "sha256" in entry else (obj.sha256() if obj else ""),
                  "size": entry["size"] if "size" in entry else (obj.size if obj else 0)}
        for key in entry.get("omit", []):
            answer.pop(key, None)
        return answer

    def template_store(self, rest, script):
        bucket, _, name = rest.partition("/")
        signature = dict(p.split("=", 1) for p in urlsplit(self.path).query.split("&") if "=" in p).get("sig")
        with STATE.lock:
            link = STATE.links.get(signature)
            valid = (link is not None and link["bucket"] == unquote(bucket) and link["name"] == unquote(name)
                     and (link["uses"] is None or link["uses"] > 0)
                     and (link["until"] is None or time.monotonic() < link["until"]))
            if valid and link["uses"] is not None:
                link["uses"] -= 1
            obj = STATE.buckets.get(unquote(bucket), {}).get(unquote(name)) if valid else None
            expired_status = STATE.expired_status
        if not valid:
            self.answer_json(expired_status, {"error": "link expired or invalid"}, script)
            return
        if obj is None:
            self.answer_json(404, {"error": "no such object"}, script)
            return
        store_script = dict(script)
        if STATE.store_rate and "rate" not in store_script:
            store_script["rate"] = STATE.store_rate
        self.answer_object(obj, store_script)


def header_list(script):
    """A script's headers, given as [[name, value], ...] or as one object."""
    h = script.get("headers", [])
    if isinstance(h, dict):
        return list(h.items())
    return [(k, v) for k, v in h]


def parse_range(value, size):
    """(start, end) of a single "bytes=a-b", "bytes=a-" or "bytes=-n" range, or None."""
    if not value.startswith("bytes=") or "," in value:
        return None
    first, _, last = value[len("bytes="):].partition("-")
    try:
        if first == "":
            n = int(last)
            if n <= 0:
                return None
            return max(0, size - n), size
        start = int(first)
        end = int(last) + 1 if last else size
    except ValueError:
        return None
    if start >= size or end <= start:
        return None
    return start, min(end, size)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, port, context):
        self.context = context
        super().__init__(("127.0.0.1", port), Handler)

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), addr

    def handle_error(self, request, client_address):
        pass


# ---- a CONNECT proxy, to show that the client honours the proxy variables ----------------------

def start_proxy():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def pump(a, b):
        try:
            while True:
                data = a.recv(CHUNK)
                if not data:
                    break
                b.sendall(data)
        except OSError:
            pass
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def client(conn):
        try:
            head = b""
            while b"\r\n\r\n" not in head and len(head) < 65536:
                data = conn.recv(4096)
                if not data:
                    return
                head += data
            line = head.split(b"\r\n", 1)[0].decode("latin-1").split()
            if len(line) < 2 or line[0] != "CONNECT":
                conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            host, _, port = line[1].rpartition(":")
            with STATE.lock:
                STATE.proxied.append(line[1])
            if host not in ("127.0.0.1", "localhost"):
                conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            upstream = socket.create_connection(("127.0.0.1", int(port)))
            conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            t = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
            t.start()
            pump(conn, upstream)
            t.join()
        except OSError:
            pass
        finally:
            conn.close()

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=client, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return "http://127.0.0.1:%d" % listener.getsockname()[1]


# ---- control ------------------------------------------------------------------------------------

def object_from(cmd):
    if "data" in cmd:
        return Obj(data=cmd["data"].encode())
    if "data_base64" in cmd:
        return Obj(data=base64.b64decode(cmd["data_base64"]))
    if "file" in cmd:
        return Obj(path=cmd["file"])
    if "size" in cmd:
        return Obj(size=cmd["size"])
    raise ValueError("put needs data, data_base64, file or size")


def control(cmd, proxy_url):
    op = cmd.get("op")
    if op == "put":
        obj = object_from(cmd)
        with STATE.lock:
            STATE.buckets.setdefault(cmd["bucket"], {})[cmd["name"]] = obj
        return {"size": obj.size}
    if op == "bucket":
        with STATE.lock:
            STATE.buckets.setdefault(cmd["bucket"], {})
        return {}
    if op == "delete":
        with STATE.lock:
            STATE.buckets.get(cmd["bucket"], {}).pop(cmd["name"], None)
        return {}
    if op == "route":
        route = dict(cmd)
        route.pop("op")
        if "path" not in route:
            raise ValueError("route needs a path")
        with STATE.lock:
            STATE.routes.append(route)
        return {}
    if op == "profile":
        with STATE.lock:
            if cmd.get("row") is None:
                STATE.profiles.pop(cmd["id"], None)
            else:
                STATE.profiles[cmd["id"]] = cmd["row"]
        return {}
    if op == "stalls_end":
        STATE.end_stalls()
        return {}
    if op == "routes_clear":
        with STATE.lock:
            STATE.routes.clear()
        return {}
    if op == "requests":
        with STATE.lock:
            return {"requests": list(STATE.requests)}
    if op == "clear":
        with STATE.lock:
            STATE.requests.clear()
            STATE.proxied.clear()
        return {}
    if op == "api_key":
        with STATE.lock:
            STATE.api_key = cmd.get("key")
        return {}
    if op == "proxy":
        if proxy_url[0] is None:
            proxy_url[0] = start_proxy()
        return {"url": proxy_url[0]}
    if op == "proxied":
        with STATE.lock:
            return {"targets": list(STATE.proxied)}
    if op == "template_list":
        with STATE.lock:
            STATE.template_list = cmd["list"]
        return {}
    if op == "template":
        entry = {k: v for k, v in cmd.items() if k != "op"}
        entry.setdefault("bucket", "template-store")
        if "id" not in entry or "name" not in entry:
            raise ValueError("template needs an id and a name")
        with STATE.lock:
            STATE.templates[entry["id"]] = entry
        return {}
    if op == "template_tokens":
        with STATE.lock:
            STATE.template_tokens = cmd.get("tokens")
        return {}
    if op == "store":
        with STATE.lock:
            if "rate" in cmd:
                STATE.store_rate = cmd["rate"]
            if "expired_status" in cmd:
                STATE.expired_status = cmd["expired_status"]
            if cmd.get("expire_all"):
                STATE.links.clear()
        return {}
    if op == "release":
        STATE.hold_event(cmd["hold"]).set()
        return {}
    if op == "ping":
        return {}
    raise ValueError("unknown op %r" % op)


def control_loop():
    proxy_url = [None]
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            cmd = json.loads(line)
            if not isinstance(cmd, dict):
                raise ValueError("a command is one JSON object")
            reply = dict(ok=True, **control(cmd, proxy_url))
        except Exception as e:  # the reply names any fault; the server goes on
            reply = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()


def main():
    global STATE
    parser = argparse.ArgumentParser(
        description="Loopback HTTPS stand-in for Skarnel Hub's hosted backend (storage list and public "
                    "downloads, with Range; profile rows and logout). Scripted over standard input, one JSON command per line; "
                    "see tests/README.md. Prints {\"url\", \"ca_file\", \"pid\"} as its first line.")
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (default: a free one)")
    parser.add_argument("--state-dir", help="folder for the run's CA and certificates (default: a temporary one)")
    parser.add_argument("--api-key", help="publishable key that the list request must carry (default: not checked)")
    parser.add_argument("--bucket", action="append", default=[], metavar="NAME=DIR",
                        help="serve the files of DIR as bucket NAME (may be repeated)")
    parser.add_argument("--no-control", action="store_true",
                        help="ignore standard input and serve until interrupted (for demos)")
    args = parser.parse_args()

    own_dir = args.state_dir is None
    state_dir = tempfile.mkdtemp(prefix="hub-backend-") if own_dir else args.state_dir
    os.makedirs(state_dir, exist_ok=True)
    try:
        ca_file, cert, key = make_certificates(state_dir)
    except (subprocess.CalledProcessError, OSError) as e:
        detail = e.stderr.decode(errors="replace") if getattr(e, "stderr", None) else str(e)
        sys.stderr.write("hub-backend: could not make certificates: %s\n" % detail)
        return 2

    STATE = State(args.api_key)
    for spec in args.bucket:
        name, _, folder = spec.partition("=")
        files = STATE.buckets.setdefault(name, {})
        for entry in sorted(os.listdir(folder)):
            full = os.path.join(folder, entry)
            if os.path.isfile(full):
                files[entry] = Obj(path=full)

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    server = Server(args.port, context)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    url = "https://127.0.0.1:%d" % server.server_address[1]
    sys.stdout.write(json.dumps({"url": url, "ca_file": ca_file, "pid": os.getpid()}) + "\n")
    sys.stdout.flush()

    try:
        if args.no_control:
            threading.Event().wait()
        else:
            control_loop()
    except KeyboardInterrupt:
        pass
    # No orderly shutdown of the server: its threads only serve, and the process ends here.
    STATE.stopping.set()
    STATE.end_stalls()
    if own_dir:
        shutil.rmtree(state_dir, ignore_errors=True)
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
