#!/usr/bin/env python3
"""Upload servers of other kinds than ours, each answering as the uploader files of its kind
expect, on one port of 127.0.0.1 (printed on the first line of stdout):

  POST /api/upload       a token in Authorization, the picture in "file"; answers JSON
                         {"files": [{"url": ...}]}, 401 {"error": ...} for another token
  POST /regex/upload.php the picture in "fileToUpload"; answers an HTML page with its links
  POST /err/upload       a "key" field; answers {"data": {"link", "deletehash"}}, or 400
                         {"status": "error", "message": "Key not valid"} for another key

GET /_requests gives every request so far: path, headers, and the form's fields (name,
filename, content type, bytes in hex).
"""
import http.server
import json
import re
import secrets
import sys
import threading

TOKEN = "zl-secret-token-0123456789"
KEY = "right-key"
requests = []
lock = threading.Lock()


def fields(content_type, body):
    m = re.search(r'boundary="?([^";]+)"?', content_type or "")
    if not m:
        return []
    out = []
    for part in body.split(b"--" + m.group(1).encode())[1:]:
        if part.startswith(b"--"):
            break
        head, _, data = part.partition(b"\r\n\r\n")
        data = data[:-2] if data.endswith(b"\r\n") else data
        head = head.decode("utf-8", "replace")
        name = re.search(r'name="([^"]*)"', head)
        filename = re.search(r'filename="([^"]*)"', head)
        ctype = re.search(r"Content-Type: *([^\r\n]*)", head)
        out.append({"name": name.group(1) if name else "",
                    "filename": filename.group(1) if filename else None,
                    "content_type": ctype.group(1) if ctype else None,
                    "hex": data.hex()})
    return out


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def answer(self, status, body, ctype="application/json"):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/_requests":
            with lock:
                self.answer(200, json.dumps(requests))
            return
        self.answer(404, "{}")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        form = fields(self.headers.get("Content-Type"), body)
        with lock:
            requests.append({"path": self.path, "headers": dict(self.headers.items()),
                             "fields": form})
        by = {f["name"]: f for f in form}
        base = "http://127.0.0.1:%d/" % self.server.server_address[1]
        name = secrets.token_hex(4) + ".png"
        path = self.path.split("?")[0]
        if path == "/api/upload":
            if self.headers.get("Authorization") != TOKEN:
                self.answer(401, json.dumps({"error": "Unauthorized"}))
            elif "file" not in by:
                self.answer(400, json.dumps({"error": "no file"}))
            else:
                self.answer(200, json.dumps({"files": [{"url": base + "u/" + name}]}))
        elif path == "/regex/upload.php":
            if "fileToUpload" not in by:
                self.answer(200, "<p>No file</p>", "text/html")
            else:
                self.answer(200, '<p>Done: <a href="%sr/%s">view</a> <a href="%sdel/%s">delete</a>'
                                 "</p>" % (base, name, base, name[:8]), "text/html")
        elif path == "/err/upload":
            key = bytes.fromhex(by["key"]["hex"]).decode() if "key" in by else ""
            if key != KEY or "image" not in by:
                self.answer(400, json.dumps({"status": "error", "message": "Key not valid"}))
            else:
                self.answer(200, json.dumps({"data": {"link": base + "e/" + name,
                                                      "deletehash": name[:8]}}))
        else:
            self.answer(404, "{}")

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
sys.exit(0)
