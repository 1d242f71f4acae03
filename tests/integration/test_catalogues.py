"""Catalogues from sources, hostile ones among them: whatever comes, the present catalogue and what is installed stay usable
until a better catalogue is there as a whole, and the cause is one line."""

import http.server
import os
import pathlib
import ssl
import subprocess
import sys
import threading
import unittest

import catalogue_server as serving
from catalogue_system import CATALOGUES, FONTS, LETTERFORM, CatalogueSystem

HERE = pathlib.Path(__file__).parent
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


class Catalogues(unittest.TestCase):
    def setUp(self):
        self.system = CatalogueSystem()
        self.addCleanup(self.system.close)
        self.server = self.system.server

    def start_with_one(self):
        """Version 5 is there, and one of its assets is installed."""
        folder = self.system.asset("sans.asset", FONT)
        self.system.configure(kind=FONTS)
        self.system.serve(5, kind=FONTS)
        self.system.fetch(FONTS)
        self.system.ctl("assets", "install", "sans.asset", folder)
        self.assert_usable()

    def assert_usable(self, version=5):
        self.assertEqual(self.system.present(FONTS), (version, ["sans.asset"]))
        listing = self.system.ctl("assets", "list").stdout.decode()
        self.assertRegex(listing, r"(?m)^sans\.asset +installed +\d+$")

    def assert_refused(self, reason):
        said = self.system.fetch_fails(FONTS)
        self.assertIn(reason, said)
        self.assertEqual(said.count("\n"), 1, said)
        self.assert_usable()

    def assert_each_refused(self, answers, **source):
        self.start_with_one()
        self.system.configure(kind=FONTS, **source)
        for name, (answer, reason) in answers.items():
            with self.subTest(name):
                self.server.answer = answer
                self.assert_refused(reason)
        # And the next good one is taken.
        self.system.configure(kind=FONTS)
        self.system.serve(6, kind=FONTS)
        self.system.fetch(FONTS)
        self.assert_usable(6)


class HostileServers(Catalogues):
    def test_a_server_that_stalls_is_given_up(self):
        catalogue = self.system.catalogue(9, FONTS)
        reason = "nothing arrived for 2 s"
        self.assert_each_refused({
            "at once": (serving.stalling(), reason),
            "in the head": (serving.stalling(b"HTTP/1.1 200 OK\r\nContent-"), reason),
            "in the middle": (serving.stalling(serving.head(len(catalogue)) + catalogue[:200]), reason)}, StallSeconds=2)

    def test_a_server_that_drips_is_given_up(self):
        self.start_with_one()
        self.system.configure(kind=FONTS, StallSeconds=30, TotalSeconds=2)
        self.server.answer = serving.dripping(bytes(1000), 0.2)
        self.assert_refused("it was not there within 2 s")

    def test_a_server_that_breaks_off_or_lies_about_the_length_is_refused(self):
        catalogue = self.system.catalogue(9, FONTS)
        half = catalogue[:len(catalogue) // 2]
        self.assert_each_refused({
            "ends in the middle": (serving.claiming(len(catalogue), half), "bytes remaining to read"),
            "is reset": (serving.resetting(serving.head(len(catalogue)) + half), "reset by peer"),
            "claims more": (serving.claiming(len(catalogue) + 1, catalogue), "bytes remaining to read"),
            "claims less": (serving.claiming(len(catalogue) - 1, catalogue), "is refused: "),
            "claims nothing": (serving.claiming(0, catalogue), "is refused: "),
            "claims nonsense": (serving.claiming("-1", catalogue), "Invalid Content-Length"),
            "claims a mebibyte chunk": (
                lambda connection, path: connection.sendall(
                    serving.head(more="Transfer-Encoding: chunked\r\n") + b"100000\r\n" + catalogue),
                "transfer closed"),
            "sends no head": (lambda connection, path: connection.sendall(catalogue), "HTTP/0.9"),
            "sends nothing": (lambda connection, path: None, "Empty reply")})

    def test_what_never_ends_is_cut_off(self):
        self.assert_each_refused({
            "a body": (serving.endless(serving.head()), "it is larger than 67108864 bytes"),
            "a body of that length": (serving.endless(serving.head(1 << 40)), "it is larger than 67108864 bytes"),
            "a head": (serving.endless(b"HTTP/1.1 200 OK\r\nX: "), "is not fetched: ")})

    def test_redirections_are_few_and_lead_nowhere_else(self):
        here = self.server.url
        catalogue = self.system.catalogue(5, FONTS)
        self.assert_each_refused({
            "round and round": (serving.redirecting(here("/again")), "redirected more than 5 times"),
            "further and further": (serving.redirecting(lambda path: path + "x"), "redirected more than 5 times"),
            "another machine": (serving.redirecting("http://192.0.2.1/"), "http is for this machine only"),
            "another name": (serving.redirecting("http://127.0.0.1.example.org/"), "http is for this machine only"),
            "a file": (serving.redirecting("file:///etc/passwd"), "or to a file"),
            "ftp": (serving.redirecting(f"ftp://127.0.0.1:{self.server.port}/"), "a URL of \"ftp\" is refused"),
            "nowhere": (serving.redirecting("http://"), "is not fetched: "),
            "nothing": (serving.whole(catalogue, status="302 Found"), "status 302")})
        self.server.asked.clear()
        self.server.answer = lambda connection, path: (
            serving.whole(self.system.catalogue(7, FONTS)) if path == "/there" else serving.redirecting("/there"))(
                connection, path)
        self.system.fetch(FONTS)
        self.assert_usable(7)
        self.assertEqual(self.server.asked, ["/catalogue.plist", "/there"])

    def test_bytes_that_nobody_trusted_has_signed_are_refused(self):
        catalogue = self.system.catalogue(9, FONTS)
        stranger = self.system.new_source_key("stranger")
        middle = len(catalogue) // 2
        tampered = catalogue[:middle] + bytes([catalogue[middle] ^ 1]) + catalogue[middle + 1:]
        self.assert_each_refused({
            "tampered": (serving.whole(tampered), "is refused: "),
            "signed by a stranger": (serving.whole(self.system.catalogue(9, FONTS, stranger)),
                                     "its key is not trusted to sign it"),
            "older": (serving.whole(self.system.catalogue(4, FONTS)), "it is older than the present one"),
            "for another type": (serving.whole(self.system.catalogue(9, LETTERFORM)), "it is for another type"),
            "empty": (serving.whole(b""), "is refused: "),
            "no catalogue": (serving.whole(b"<html>Welcome</html>"), "is refused: ")})

    def test_only_success_counts(self):
        catalogue = self.system.catalogue(9, FONTS)
        self.assert_each_refused({
            status: (serving.whole(catalogue, status=status), f"status {status[:3]}")
            for status in ("404 Not Found", "500 Oops", "206 Partial Content", "304 Not Modified")})


class Sources(Catalogues):
    def test_what_may_be_a_source(self):
        self.start_with_one()
        os.mkfifo(self.system.folder / "pipe")
        for url, reason in {
                self.server.url(host="192.0.2.1"): "http is for this machine only, others need https",
                self.server.url(host="127.0.0.1.example.org"): "http is for this machine only",
                "ftp://127.0.0.1/a": "a URL of \"ftp\" is refused",
                "http://me:secret@127.0.0.1/": "a URL with a name or password is refused",
                "http://127.0.0.1:1/": "connect to 127.0.0.1 port 1",
                "file:///nowhere/catalogue.plist": "No such file or directory",
                f"file://{self.system.folder}": "Is a directory",
                f"file://{self.system.folder}/pipe": "not a regular file",
                "file:///dev/zero": "not a regular file",
        }.items():
            with self.subTest(url):
                self.system.configure(url, FONTS)
                self.assert_refused(reason)

    def test_a_source_that_nobody_configured(self):
        said = self.system.fetch_fails(FONTS)
        self.assertIn("no source is configured", said)
        self.assertIn(f"{FONTS}.plist", said)
        self.assertIn("there is no such type", self.system.fetch_fails("../../../etc/typhon/x"))

    def test_a_file_is_a_source(self):
        self.start_with_one()
        made = self.system.folder / "for everybody.plist"
        made.write_bytes(self.system.catalogue(8, FONTS))
        self.system.configure(f"file://{self.system.folder}/for%20everybody.plist", FONTS)
        self.system.fetch(FONTS)
        self.assert_usable(8)

    def test_https_needs_a_certificate_that_counts(self):
        self.start_with_one()
        authority, port = self.serve_over_tls(self.system.catalogue(9, FONTS))
        self.system.configure(f"https://localhost:{port}/", FONTS)
        self.assert_refused("SSL certificate problem")
        self.system.configure(f"https://127.0.0.1:{port}/", FONTS, Certificates=str(authority))
        self.assert_refused("no alternative certificate subject name matches")
        self.system.configure(f"https://localhost:{port}/worse", FONTS, Certificates=str(authority))
        self.assert_refused("from https to http")
        self.system.configure(f"https://localhost:{port}/", FONTS, Certificates=str(authority))
        self.system.fetch(FONTS)
        self.assert_usable(9)

    def serve_over_tls(self, catalogue):
        """Serves it as "localhost", and sends /worse to http; gives the authority's certificate and the port."""
        key, certificate = self.system.folder / "tls.key", self.system.folder / "tls.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out",
                        certificate], check=True, capture_output=True)
        worse = self.server.url()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(302 if self.path == "/worse" else 200)
                self.send_header("Location", worse)
                self.send_header("Content-Length", str(len(catalogue)))
                self.end_headers()
                self.wfile.write(catalogue)

            def log_message(self, *arguments):
                pass

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.handle_error = lambda *arguments: None
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, args=(0.01,), daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return certificate, server.server_address[1]

    def test_a_full_or_read_only_disk_keeps_the_present_catalogue(self):
        done = subprocess.run(
            ["unshare", "--user", "--map-root-user", "--mount", sys.executable, "-B", "-m", "unittest", "-v",
             "limited_store"], cwd=HERE, capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Ran 2 tests", done.stderr)


if __name__ == "__main__":
    unittest.main()
