#!/usr/bin/env python3
"""An RFC 3161 time-stamp authority on the loopback interface, for the
signing tests: each POSTed query is answered by openssl ts -reply with the
authority's certificate and key in DIR. It prints its URL on its first
line and serves until it is ended.

Usage: timestamp_authority.py DIR
"""

import http.server
import subprocess
import sys
import tempfile
from pathlib import Path

folder = Path(sys.argv[1]).resolve()
CONFIG = """[ tsa ]
default_tsa = authority
[ authority ]
serial = {folder}/serial
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa.key
signer_digest = sha256
default_policy = 1.3.6.1.4.1.4146.2.3
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
ordering = no
tsa_name = no
"""


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with tempfile.TemporaryDirectory() as work:
            (Path(work) / "query.tsq").write_bytes(query)
            answered = subprocess.run(
                ["openssl", "ts", "-reply", "-config", str(folder / "tsa.cnf")]
                + ["-queryfile", f"{work}/query.tsq", "-out", f"{work}/reply.tsr"],
                capture_output=True,
            )
            reply = (
                (Path(work) / "reply.tsr").read_bytes()
                if answered.returncode == 0
                else b""
            )
        if not reply:
            self.send_error(500, answered.stderr.decode(errors="replace")[:200])
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


(folder / "tsa.cnf").write_text(CONFIG.format(folder=folder))
if not (folder / "serial").exists():
    (folder / "serial").write_text("01\n")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Authority)
print(f"http://127.0.0.1:{server.server_address[1]}/", flush=True)
server.serve_forever()
