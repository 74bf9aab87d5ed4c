#!/usr/bin/env python3
"""The upload endpoint answered the ordinary way, by Python's stock http.server.

Every POST to /upload/upload.php is read whole (Content-Length) and answered 200 with a new
address; the handler writes its head and its body in separate writes, as the stock server does.
The port is printed on the first line of stdout; each answered address follows on a line of its
own.
"""
import http.server
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    count = 0

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path != "/upload/upload.php" or b'name="screen"' not in body:
            self.send_error(404)
            return
        Handler.count += 1
        host, port = self.server.server_address[:2]
        url = "http://%s:%d/i/%d.png" % (host, port, Handler.count)
        answer = url.encode("ascii")
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)
        print(url, flush=True)

    def log_message(self, format, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
sys.exit(0)
