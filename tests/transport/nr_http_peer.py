"""Browser web service for the name-resolver tests.

usage: nr_http_peer.py PORT MODE REQUEST_DIR HOST_PORT
MODE: length | chunked | mismatch | http10
Every request body is saved as REQUEST_DIR/NNN.xml.
"""
import http.server
import os
import sys

PORT, MODE, REQUESTS, HOST_PORT = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
HEAD = '<?xml version="1.0" encoding="ISO-8859-1"?>\r\n<!DOCTYPE BrixaProtocol SYSTEM "Brixa.dtd">\r\n'
counter = [0]


def answer_for(body):
    if "<RequestProtocolInfo>" in body:
        if MODE == "mismatch" and 'version="1.1"' in body:
            return HEAD + '<BrixaProtocol version="1"><ErrorCondition>version-mismatch</ErrorCondition></BrixaProtocol>'
        return (HEAD + '<BrixaProtocol version="1.1"><ResponseProtocolInfo><ServerAddress addresstype="no-change">'
                '*</ServerAddress></ResponseProtocolInfo></BrixaProtocol>')
    return (HEAD + '<BrixaProtocol version="1.1"><ResponseAddress>\r\n'
            '<ServerAddress addresstype="dot">127.0.0.1:%d</ServerAddress>\r\n'
            '<CGPAddress addresstype="port">2700</CGPAddress>\r\n'
            '</ResponseAddress></BrixaProtocol>\r\n' % HOST_PORT)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0" if MODE == "http10" else "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("latin-1")
        counter[0] += 1
        with open(os.path.join(REQUESTS, "%03d.xml" % counter[0]), "w", encoding="latin-1") as f:
            f.write(body)
        data = answer_for(body).encode("latin-1")
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        if MODE == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(data), 37):
                piece = data[i:i + 37]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)


http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler).serve_forever()
