#!/usr/bin/env python3
"""A local RFC 3161 time-stamp server for the signing test.

Answers every POSTed time-stamp request with `openssl ts -reply` under the
given configuration (the test's throwaway TSA certificate and key), and
appends one line per request to LOG.

    tsa_server.py CONFIG PORTFILE LOG

Listens on 127.0.0.1 on a free port, written to PORTFILE once it listens.
Runs until it is killed.
"""
import http.server
import os
import subprocess
import sys
import tempfile

config, portfile, logfile = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as work:
            tsq = os.path.join(work, "query.tsq")
            tsr = os.path.join(work, "reply.tsr")
            with open(tsq, "wb") as f:
                f.write(query)
            run = subprocess.run(
                ["openssl", "ts", "-reply", "-config", config, "-queryfile", tsq, "-out", tsr],
                capture_output=True)
            with open(logfile, "a") as log:
                log.write("request %d bytes, openssl exit %d\n" % (len(query), run.returncode))
            if run.returncode != 0:
                self.send_error(500)
                return
            with open(tsr, "rb") as f:
                reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(portfile + ".tmp", portfile)
server.serve_forever()
