#!/usr/bin/env python3
"""The tests' scripted image service (odd replies, delays, faults), and a plain HTTP proxy.

    tests/support/image_service.py [--port 8642] [--data DIR] [--proxy-port N] [--test]
                           [--account-file FILE] [--proxy-auth-file FILE]

Passwords never go on the command line, where every user's ps shows them:
  --account-file FILE        lines LOGIN:PASSWORD, accounts the service knows from the start
                             (or the same lines in the environment variable IMAGE_SERVICE_ACCOUNTS)
  --proxy-auth-file FILE     one line USER:PASSWORD the proxy asks for with Basic authentication
                             (or the environment variable IMAGE_SERVICE_PROXY_AUTH)

The data folder (default $XDG_DATA_HOME/vantelo-image-service) is the user's alone: mode 0700,
its files 0600.

Endpoints (paths below the base address http://127.0.0.1:PORT/):
  upload/upload.php   POST multipart/form-data "screen", "comment", "login", "pass":
                      stores the picture and answers with its address, with "NOTLOGINED-"
                      before it when no known account was sent
  login_check.php     POST "login", "pass": "1" for a known login and password digest, else "0"
  i/NAME              GET a stored picture
  user/LOGIN          GET the pictures of an account
  sign_up/            GET a form, POST creates an account
  lost_pass/          GET a page on lost passwords

Control interface, only with --test (JSON, on the service's port). A request that names
another origin in Origin or Referer is refused, and a POST must say Content-Type:
application/json, so a web page in the user's browser cannot use it:
  POST /_control/next       {"path": "upload/upload.php", "status": 500, "body": "...",
                             "body_hex": "...", "headers": [["Name", "value"]], "delay": 1.5,
                             "cut": true, "redirect": "http://...", "times": 1}
                            the next answers on that path ("*": any path); "times": 0 keeps it
  POST /_control/account    {"login": "...", "password": "..."} or {"login": "...", "digest": "..."}
  GET  /_control/requests   the latest requests received, raw bytes in hex, with "via"
                            ("service" or "proxy"); kept only with --test, and only the latest
                            REQUEST_LOG_COUNT of at most REQUEST_LOG_BYTES in all
  GET  /_control/uploads    the stored pictures
  POST /_control/reset      forgets the answers queued and the requests recorded

Passwords are never kept in clear: an account holds the digest the program sends (MD5 of the
password's bytes, 32 upper-case hex digits). The password's bytes are its Latin-1 bytes when
every character fits Latin-1, else its UTF-8 bytes, the same rule the program uses.

Only the standard library is used. Both servers listen on 127.0.0.1 only.
"""

import argparse
import base64
import collections
import hashlib
import html
import json
import os
import re
import secrets
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

MAX_REQUEST = 256 * 1024 * 1024
REQUEST_LOG_COUNT = 1000
REQUEST_LOG_BYTES = 64 * 1024 * 1024


def password_digest(password):
    try:
        data = password.encode("latin-1")
    except UnicodeEncodeError:
        data = password.encode("utf-8")
    return hashlib.md5(data).hexdigest().upper()


class State:
    """Everything the service keeps; one lock guards it."""

    def __init__(self, data_dir, test_mode=False):
        self.lock = threading.Lock()
        self.data_dir = data_dir
        self.pictures_dir = os.path.join(data_dir, "pictures")
        for folder in (data_dir, self.pictures_dir):
            os.makedirs(folder, mode=0o700, exist_ok=True)
        tighten(data_dir)
        self.accounts_file = os.path.join(data_dir, "accounts.json")
        self.uploads_file = os.path.join(data_dir, "uploads.json")
        self.accounts = self._load(self.accounts_file, {})
        self.uploads = self._load(self.uploads_file, [])
        self.behaviours = []  # [path, rule, remaining]
        self.test_mode = test_mode
        self.requests = collections.deque()
        self.requests_bytes = 0
        self.base_url = ""

    @staticmethod
    def _load(path, default):
        try:
            with open(path, "r", encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return default

    def _save(self, path, value):
        tmp = path + ".tmp"
        with private_file(tmp, "w", encoding="utf-8") as f:
            json.dump(value, f, indent=1)
        os.replace(tmp, path)

    def add_account(self, login, digest):
        with self.lock:
            self.accounts[login] = digest
            self._save(self.accounts_file, self.accounts)

    def known(self, login_bytes, digest_bytes):
        try:
            login = login_bytes.decode("utf-8")
            digest = digest_bytes.decode("ascii")
        except UnicodeDecodeError:
            return None
        with self.lock:
            if login and self.accounts.get(login) == digest:
                return login
        return None

    def record(self, via, raw):
        # Raw requests carry passwords and pictures: only a test asks for them.
        if not self.test_mode:
            return
        with self.lock:
            self.requests.append({"via": via, "time": time.time(), "raw_hex": raw.hex()})
            self.requests_bytes += len(raw)
            while self.requests and (len(self.requests) > REQUEST_LOG_COUNT or
                                     self.requests_bytes > REQUEST_LOG_BYTES):
                self.requests_bytes -= len(self.requests.popleft()["raw_hex"]) // 2

    def take_behaviour(self, path):
        with self.lock:
            for entry in self.behaviours:
                if entry[0] in (path, "*"):
                    if entry[2] > 0:
                        entry[2] -= 1
                        if entry[2] == 0:
                            self.behaviours.remove(entry)
                    return entry[1]
        return None

    def store_picture(self, data, ext, login, comment):
        name = secrets.token_hex(6) + ext
        with private_file(os.path.join(self.pictures_dir, name), "wb") as f:
            f.write(data)
        with self.lock:
            self.uploads.append({"name": name, "login": login or "", "comment": comment.hex(),
                                 "size": len(data), "time": time.time()})
            self._save(self.uploads_file, self.uploads)
        return name


def private_file(path, mode, **kwargs):
    """Opens a file for writing that only the user can read, whatever the umask."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.fchmod(fd, 0o600)
    return os.fdopen(fd, mode, **kwargs)


def tighten(data_dir):
    """A data folder from an older run may be open to others: make it and its files private."""
    os.chmod(data_dir, 0o700)
    for folder, dirs, files in os.walk(data_dir):
        for d in dirs:
            os.chmod(os.path.join(folder, d), 0o700)
        for f in files:
            os.chmod(os.path.join(folder, f), 0o600)


def read_request(conn):
    """Reads one request: (raw bytes, method, target, version, headers list, body)."""
    raw = b""
    while b"\r\n\r\n" not in raw:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        raw += chunk
        if len(raw) > 1024 * 1024:
            return None
    head, _, rest = raw.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    parts = lines[0].split(b" ")
    if len(parts) != 3:
        return None
    headers = []
    for line in lines[1:]:
        name, sep, value = line.partition(b":")
        if sep:
            headers.append((name.strip().decode("latin-1"), value.strip()))
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            try:
                length = int(value)
            except ValueError:
                return None
    if length > MAX_REQUEST:
        return None
    body = rest
    while len(body) < length:
        chunk = conn.recv(min(1 << 20, length - len(body)))
        if not chunk:
            return None
        body += chunk
    raw = head + b"\r\n\r\n" + body
    return raw, parts[0].decode("latin-1"), parts[1].decode("latin-1"), parts[2], headers, body


def header(headers, name):
    for n, v in headers:
        if n.lower() == name.lower():
            return v
    return None


def parse_multipart(content_type, body):
    """The fields of a multipart/form-data body: {name: (filename or None, content type, bytes)}."""
    m = re.search(rb"boundary=(\S+)", content_type or b"")
    if not m:
        return None
    boundary = b"--" + m.group(1)
    fields = {}
    for part in body.split(boundary)[1:]:
        if part.startswith(b"--"):
            break
        if not part.startswith(b"\r\n") or not part.endswith(b"\r\n"):
            return None
        part = part[2:-2]
        head, sep, content = part.partition(b"\r\n\r\n")
        if not sep:
            return None
        disposition, ctype = b"", b""
        for line in head.split(b"\r\n"):
            n, _, v = line.partition(b":")
            if n.strip().lower() == b"content-disposition":
                disposition = v
            elif n.strip().lower() == b"content-type":
                ctype = v.strip()
        name = re.search(rb'name="([^"]*)"', disposition)
        filename = re.search(rb'filename="([^"]*)"', disposition)
        if not name:
            return None
        fields[name.group(1).decode("latin-1")] = (filename.group(1) if filename else None,
                                                     ctype, content)
    return fields


def page(title, body):
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title></head>"
            "<body><h1>%s</h1>%s</body></html>" % (html.escape(title), html.escape(title), body)
            ).encode("utf-8")


def response(status, reason, body, headers=()):
    head = "HTTP/1.0 %d %s\r\n" % (status, reason)
    for n, v in headers:
        head += "%s: %s\r\n" % (n, v)
    head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    return head.encode("latin-1") + body


class ServiceHandler(socketserver.BaseRequestHandler):
    state = None

    def handle(self):
        conn = self.request
        request = read_request(conn)
        if request is None:
            return
        raw, method, target, _, headers, body = request
        path = urllib.parse.urlsplit(target).path.lstrip("/")
        if path.startswith("_control/") and self.state.test_mode:
            if not self.own_page(headers, method):
                conn.sendall(response(403, "Forbidden", b"control from another origin"))
                return
            conn.sendall(self.control(method, path[len("_control/"):], body))
            return
        self.state.record("service", raw)
        behaviour = self.state.take_behaviour(path)
        if behaviour is not None:
            self.behave(conn, behaviour, method, path, headers, body)
            return
        conn.sendall(self.answer(method, path, headers, body))

    def own_page(self, headers, method):
        """Whether a control request can come from a test rather than from a web page."""
        own = urllib.parse.urlsplit(self.state.base_url)
        own_origin = (own.scheme, own.netloc)
        for name in ("Origin", "Referer"):
            value = header(headers, name)
            if value is None:
                continue
            other = urllib.parse.urlsplit(value.decode("latin-1"))
            if (other.scheme, other.netloc) != own_origin:
                return False
        if method == "POST":
            ctype = (header(headers, "Content-Type") or b"").split(b";")[0].strip().lower()
            if ctype != b"application/json":
                return False
        return True

    def behave(self, conn, rule, method, path, headers, body):
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        extra = [tuple(h) for h in rule.get("headers", [])]
        if "body_hex" in rule:
            payload = bytes.fromhex(rule["body_hex"])
        elif "body" in rule:
            payload = rule["body"].encode("utf-8")
        else:
            # The service's own answer, passed through the behaviour's status, cut or delay.
            real = self.answer(method, path, headers, body)
            payload = real.partition(b"\r\n\r\n")[2]
        status = int(rule.get("status", 200))
        if rule.get("redirect"):
            status = int(rule.get("status", 302))
            extra.append(("Location", rule["redirect"]))
        reason = {200: "OK", 302: "Found", 301: "Moved Permanently", 404: "Not Found",
                  407: "Proxy Authentication Required", 500: "Internal Server Error"}.get(
                      status, "Status")
        data = response(status, reason, payload, extra)
        if rule.get("cut"):
            head, _, content = data.partition(b"\r\n\r\n")
            conn.sendall(head + b"\r\n\r\n" + content[: len(content) // 2])
            conn.shutdown(socket.SHUT_RDWR)
            return
        conn.sendall(data)

    def cookie_headers(self, headers):
        if b"sid=" in (header(headers, "Cookie") or b""):
            return []
        return [("Set-Cookie", "sid=%s; Path=/" % secrets.token_hex(8))]

    def answer(self, method, path, headers, body):
        st = self.state
        if path == "upload/upload.php" and method == "POST":
            fields = parse_multipart(header(headers, "Content-Type"), body)
            cookies = self.cookie_headers(headers)
            if fields is None or "screen" not in fields:
                return response(200, "OK", b"Error: no picture was received", cookies)
            _, ctype, data = fields["screen"]
            if data.startswith(b"\x89PNG\r\n\x1a\n"):
                ext = ".png"
            elif data.startswith(b"\xff\xd8\xff"):
                ext = ".jpg"
            else:
                return response(200, "OK", b"Error: the file is not a JPEG or PNG picture", cookies)
            login = st.known(fields.get("login", (0, 0, b""))[2], fields.get("pass", (0, 0, b""))[2])
            name = st.store_picture(data, ext, login, fields.get("comment", (0, 0, b""))[2])
            url = st.base_url + "i/" + name
            return response(200, "OK", (url if login else "NOTLOGINED-" + url).encode(), cookies)
        if path == "login_check.php" and method == "POST":
            fields = parse_multipart(header(headers, "Content-Type"), body) or {}
            login = st.known(fields.get("login", (0, 0, b""))[2], fields.get("pass", (0, 0, b""))[2])
            return response(200, "OK", b"1" if login else b"0", self.cookie_headers(headers))
        if method != "GET" and not (path == "sign_up/" and method == "POST"):
            return response(405, "Method Not Allowed", b"")
        if path.startswith("i/") and re.fullmatch(r"[0-9a-f]{12}\.(png|jpg)", path[2:]):
            try:
                with open(os.path.join(st.pictures_dir, path[2:]), "rb") as f:
                    data = f.read()
            except OSError:
                return response(404, "Not Found", page("Not found", ""))
            ctype = "image/png" if path.endswith(".png") else "image/jpeg"
            return response(200, "OK", data, [("Content-Type", ctype)])
        html_type = [("Content-Type", "text/html; charset=utf-8")]
        if path == "":
            return response(200, "OK", page("Vantelo image service",
                                             '<p><a href="sign_up/">Create an account</a></p>'),
                            html_type)
        if path.startswith("user/"):
            login = urllib.parse.unquote(path[5:].rstrip("/"))
            with st.lock:
                known = login in st.accounts
                names = [u["name"] for u in st.uploads if u["login"] == login]
            if not known:
                return response(404, "Not Found", page("No such user", ""), html_type)
            items = "".join('<li><a href="../../i/%s"><img src="../../i/%s" height="96"></a></li>'
                            % (n, n) for n in names) or "<li>No screenshots yet.</li>"
            return response(200, "OK", page("Screenshots of " + login, "<ul>%s</ul>" % items),
                            html_type)
        if path == "sign_up/":
            if method == "POST":
                form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
                login = form.get("login", [""])[0]
                password = form.get("password", [""])[0]
                if not login or not password:
                    return response(200, "OK", page("Sign up", "<p>Please enter a login and a "
                                                    "password.</p>" + self.sign_up_form()),
                                    html_type)
                with st.lock:
                    taken = login in st.accounts
                if taken:
                    return response(200, "OK", page("Sign up", "<p>That login is taken.</p>" +
                                                    self.sign_up_form()), html_type)
                st.add_account(login, password_digest(password))
                return response(200, "OK", page("Account created",
                                                '<p>Welcome, %s. <a href="../user/%s">Your page'
                                                '</a></p>' % (html.escape(login),
                                                              urllib.parse.quote(login))),
                                html_type)
            return response(200, "OK", page("Sign up", self.sign_up_form()), html_type)
        if path == "lost_pass/":
            return response(200, "OK", page("Lost password",
                                             "<p>This local service keeps only a digest of each "
                                             "password, so it cannot tell you yours. Create a new "
                                             'account on the <a href="../sign_up/">sign-up page</a>.'
                                             "</p>"), html_type)
        return response(404, "Not Found", page("Not found", ""), html_type)

    @staticmethod
    def sign_up_form():
        return ('<form method="post" action="">'
                '<p><label>Login <input name="login"></label></p>'
                '<p><label>Password <input name="password" type="password"></label></p>'
                '<p><button type="submit">Create account</button></p></form>')

    def control(self, method, what, body):
        st = self.state
        ok = response(200, "OK", b"{}", [("Content-Type", "application/json")])
        try:
            rule = json.loads(body.decode("utf-8")) if body else {}
        except ValueError:
            return response(400, "Bad Request", b"bad json")
        if what == "next" and method == "POST":
            with st.lock:
                st.behaviours.append([rule.get("path", "*").lstrip("/"), rule,
                                      int(rule.get("times", 1))])
            return ok
        if what == "account" and method == "POST":
            digest = rule.get("digest") or password_digest(rule.get("password", ""))
            st.add_account(rule["login"], digest)
            return ok
        if what == "reset" and method == "POST":
            with st.lock:
                st.behaviours.clear()
                st.requests.clear()
                st.requests_bytes = 0
            return ok
        if what == "requests":
            with st.lock:
                data = json.dumps(list(st.requests)).encode()
            return response(200, "OK", data, [("Content-Type", "application/json")])
        if what == "uploads":
            with st.lock:
                data = json.dumps(st.uploads).encode()
            return response(200, "OK", data, [("Content-Type", "application/json")])
        return response(404, "Not Found", b"")


class ProxyHandler(socketserver.BaseRequestHandler):
    state = None
    auth = None  # b"Basic ..." or None

    def handle(self):
        conn = self.request
        request = read_request(conn)
        if request is None:
            return
        raw, method, target, version, headers, body = request
        self.state.record("proxy", raw)
        if self.auth is not None and header(headers, "Proxy-Authorization") != self.auth:
            conn.sendall(response(407, "Proxy Authentication Required",
                                  page("Proxy authentication required", ""),
                                  [("Proxy-Authenticate", 'Basic realm="vantelo proxy"')]))
            return
        if method == "CONNECT":
            self.tunnel(conn, target, body)
            return
        url = urllib.parse.urlsplit(target)
        if url.scheme != "http" or not url.hostname:
            conn.sendall(response(400, "Bad Request", b"absolute http:// address expected"))
            return
        origin = (url.path or "/") + ("?" + url.query if url.query else "")
        head = "%s %s %s\r\n" % (method, origin, version.decode("latin-1"))
        for n, v in headers:
            if n.lower() in ("proxy-connection", "proxy-authorization", "connection"):
                continue
            head += "%s: %s\r\n" % (n, v.decode("latin-1"))
        head += "Connection: close\r\n\r\n"
        try:
            with socket.create_connection((url.hostname, url.port or 80), timeout=30) as up:
                up.sendall(head.encode("latin-1") + body)
                while True:
                    chunk = up.recv(65536)
                    if not chunk:
                        break
                    conn.sendall(chunk)
        except OSError as e:
            conn.sendall(response(502, "Bad Gateway", str(e).encode()))


    def tunnel(self, conn, target, early):
        """CONNECT host:port: a tunnel of bytes both ways; what the client sent through it is
        kept as one request "tunnel" (what anyone on the path sees)."""
        host, sep, port = target.rpartition(":")
        host = host.strip("[]")
        if not sep or not port.isdigit():
            conn.sendall(response(400, "Bad Request", b"host:port expected"))
            return
        try:
            up = socket.create_connection((host, int(port)), timeout=30)
        except OSError as e:
            conn.sendall(response(502, "Bad Gateway", str(e).encode()))
            return
        seen = bytearray(early)
        with up:
            conn.sendall(b"HTTP/1.0 200 Connection established\r\n\r\n")
            if early:
                up.sendall(early)

            def back():
                try:
                    while True:
                        chunk = up.recv(65536)
                        if not chunk:
                            break
                        conn.sendall(chunk)
                except OSError:
                    pass
                try:
                    conn.shutdown(socket.SHUT_WR)
                except OSError:
                    pass

            answer = threading.Thread(target=back, daemon=True)
            answer.start()
            try:
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    seen += chunk
                    up.sendall(chunk)
                up.shutdown(socket.SHUT_WR)
            except OSError:
                pass
            answer.join(60)
        self.state.record("tunnel", bytes(seen))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class TlsServiceHandler(ServiceHandler):
    """The service's answers over TLS; a client that refuses the certificate ends here."""

    def handle(self):
        try:
            self.request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().handle()


class TlsServer(Server):
    context = None

    def get_request(self):
        conn, address = self.socket.accept()
        conn.settimeout(30)
        return self.context.wrap_socket(conn, server_side=True,
                                        do_handshake_on_connect=False), address


def secret_lines(path, variable):
    """The non-empty lines of a file, else of an environment variable."""
    if path:
        with open(path, "r", encoding="utf-8") as f:
            text = f.read()
    else:
        text = os.environ.get(variable, "")
    return [line for line in text.splitlines() if line.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8642)
    parser.add_argument("--data", default=os.path.join(
        os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share")),
        "vantelo-image-service"))
    parser.add_argument("--base-url", default="")
    parser.add_argument("--proxy-port", type=int, default=-1)
    parser.add_argument("--proxy-auth-file", default="")
    parser.add_argument("--account-file", default="")
    parser.add_argument("--tls-cert", default="",
                        help="a PEM certificate: the service answers over TLS on a port of its "
                             "own too, and its replies name that https:// address")
    parser.add_argument("--tls-key", default="")
    parser.add_argument("--test", action="store_true",
                        help="serve the control interface and keep the latest raw requests")
    for old in ("--proxy-auth", "--account"):
        parser.add_argument(old, dest="password_argument", action="store_const", const=old,
                            help=argparse.SUPPRESS)
    args, extra = parser.parse_known_args()
    if args.password_argument:
        parser.error("%s would show its password to every user's ps; use %s-file FILE or the "
                     "environment variable %s" % (
                         args.password_argument, args.password_argument,
                         {"--account": "IMAGE_SERVICE_ACCOUNTS",
                          "--proxy-auth": "IMAGE_SERVICE_PROXY_AUTH"}[args.password_argument]))
    if extra:
        parser.error("unrecognized arguments: %s" % " ".join(extra))
    os.umask(0o077)

    state = State(args.data, args.test)
    for account in secret_lines(args.account_file, "IMAGE_SERVICE_ACCOUNTS"):
        login, _, password = account.partition(":")
        state.add_account(login, password_digest(password))
    proxy_auth = (secret_lines(args.proxy_auth_file, "IMAGE_SERVICE_PROXY_AUTH") or [""])[0]

    ServiceHandler.state = state
    service = Server(("127.0.0.1", args.port), ServiceHandler)
    port = service.server_address[1]
    state.base_url = args.base_url or "http://127.0.0.1:%d/" % port
    threading.Thread(target=service.serve_forever, daemon=True).start()
    if args.tls_cert:
        TlsServer.context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        TlsServer.context.load_cert_chain(args.tls_cert, args.tls_key)
        TlsServiceHandler.state = state
        secure = TlsServer(("127.0.0.1", 0), TlsServiceHandler)
        tls_port = secure.server_address[1]
        state.base_url = args.base_url or "https://127.0.0.1:%d/" % tls_port
        threading.Thread(target=secure.serve_forever, daemon=True).start()
        print("tls %d" % tls_port, flush=True)
    print("service %d %s" % (port, state.base_url), flush=True)

    if args.proxy_port >= 0:
        ProxyHandler.state = state
        if proxy_auth:
            ProxyHandler.auth = b"Basic " + base64.b64encode(proxy_auth.encode("utf-8"))
        proxy = Server(("127.0.0.1", args.proxy_port), ProxyHandler)
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        print("proxy %d" % proxy.server_address[1], flush=True)

    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
