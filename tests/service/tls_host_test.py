#!/usr/bin/env python3
"""TLS through the real module in the stand-in host, with certificates made
for this run by openssl (a throwaway CA, server certificates it signed, one
signed by a second CA nobody trusts, and a self-signed one):

- a self-signed server is refused (natively curl's verification error, under
  wine WinINet's 12045 family), and no request reaches it;
- a server signed by a CA nobody trusts is refused the same way;
- a server signed by the run's CA is accepted once the run trusts that CA: a
  search page and its images, with the key sent over TLS only;
- an https answer that redirects to http is not followed, and the key never
  travels over http (the plain server sees no request);
- a certificate from an unknown CA, for another name, or expired, and a
  server that speaks no TLS (natively also one that speaks TLS 1.1 at most),
  each gives one log line a request, with the platform's code of that cause
  and the cause and remedy in the user's words; an image server with an
  expired certificate, one such line a transfer.

How the run trusts its CA: natively through LUMORA_CA_FILE (honoured by the
native build only). Under wine, whose certificate store reads the system's
(/etc/ssl/certs), only for the host runs that need it: each runs in a private
mount namespace (unshare) where a copy of /etc/ssl/certs that holds the CA is
mounted over the real one, with the run's own wine prefix and its own wine
server started inside; nothing outside the test changes. Where unshare is
not allowed, those cases are skipped and say why. The server is named
`localhost`: wine's WinINet matches no IP address in a certificate.

usage: tls_host_test.py --host VDTHOST --module MODULE [--wine]
"""

import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from hostkit import arguments, image_files, plugin_lines, read_list, write_settings  # noqa: E402

HOST = None
CERTS = None
TRUST = None  # how this run trusts its CA (Trust), made on first use
REDUCED = []  # cases that ran on less than their extent here, said after the run
# Certificate errors: curl's CURLE_PEER_FAILED_VERIFICATION; WinINet's
# ERROR_INTERNET_INVALID_CA, SEC_CERT_CN_INVALID, SEC_CERT_DATE_INVALID,
# SEC_CERT_ERRORS, SEC_CERT_REV_FAILED (wine's answer for an unknown CA) and
# SECURE_FAILURE.
NATIVE_CERT_ERRORS = {60}
WININET_CERT_ERRORS = {12045, 12037, 12038, 12055, 12057, 12175}
API_KEY = "tls-key-0123456789abcdef"
IMAGES = ["lumora-tls001.jpg", "lumora-tls002.jpg", "lumora-tls003.jpg"]

# The cause and remedy each certificate failure adds to its log line (the
# module's string table).
UNKNOWN_CA = ("The service's certificate was issued by an authority this computer does not trust. Install the "
              "Windows updates (they renew the trusted authorities); if a proxy or security program inspects secure "
              "connections, install its certificate or ask whoever runs it.")
NAME_MISMATCH = ("The service's certificate was made out for another name: something between this computer and the "
                 "service answered in its place. Log in to the network if it asks for that (a hotel or public "
                 "network), check the proxy settings and the hosts file, then try again.")
UNVERIFIABLE = ("The service's certificate could not be checked: its authority is not one this computer trusts, or "
                "the list of revoked certificates could not be reached. Install the Windows updates (they renew the "
                "trusted authorities) and make sure a firewall or proxy lets the certificate checks through, then "
                "try again.")
NO_COMMON_TLS = ("No secure connection could be set up: this computer and the service have no TLS version in common, "
                 "or something that does not speak TLS answered in the service's place. Turn on TLS 1.2 in the "
                 "Internet Options (Advanced tab) or install the Windows updates that bring it, and check the proxy "
                 "settings, then try again.")
OUT_OF_DATE = ("The service's certificate is expired or not yet valid by this computer's clock. Set the computer's "
               "date, time and time zone right, then try again.")


def under_wine():
    return HOST.wine


def make_certs(folder):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)

    def ext(name, san):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n" % san)

    def ca(name, subject):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
            "-days", "2", "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")

    def server(name, subject, san, issuer="ca"):
        ext(name, san)
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject)
        run("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")

    ca("ca", "/CN=Lumora Throwaway Test CA")
    ca("other-ca", "/CN=Lumora Untrusted Test CA")  # never trusted
    server("signed", "/CN=127.0.0.1", "IP:127.0.0.1,DNS:localhost")
    server("unknown", "/CN=localhost", "DNS:localhost", issuer="other-ca")
    server("wrongname", "/CN=elsewhere.invalid", "DNS:elsewhere.invalid")
    # Expired: "openssl x509" sets no start date in the past; "openssl ca" does.
    ext("expired", "DNS:localhost")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "expired.key", "-out", "expired.csr",
        "-subj", "/CN=localhost")
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=d\n[d]\ndir=.\ndatabase=index.txt\nnew_certs_dir=.\nserial=ca.srl\n"
                "default_md=sha256\npolicy=p\nunique_subject=no\n[p]\ncommonName=supplied\n")
    open(os.path.join(folder, "index.txt"), "w").close()
    run("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in", "expired.csr",
        "-out", "expired.pem", "-notext", "-extfile", "expired.ext",
        "-startdate", "20200101000000Z", "-enddate", "20200201000000Z")
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "self.key", "-out", "self.pem", "-days", "2",
        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost")
    return folder


class Server(threading.Thread):
    """A small HTTP or HTTPS server on loopback, reached as `name`: a search
    page of the IMAGES (served by it, or at image_base), the JPEGs, and a
    redirect of the paths that start with redirect_path to the same path
    (without its query) at redirect_to; it records every request it
    understood."""

    def __init__(self, cert=None, redirect_to=None, redirect_path="/api/", name="127.0.0.1", old_tls=False,
                 image_base=None):
        super().__init__(daemon=True)
        owner = self
        self.requests = []
        self.redirect_to = redirect_to

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append((self.path, dict(self.headers.items())))
                if owner.redirect_to and self.path.startswith(redirect_path):
                    self.send_response(302)
                    # Without the query: the key in it would stop the client
                    # on its own (no key goes to another origin in an address).
                    self.send_header("Location", owner.redirect_to + self.path.split("?")[0])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if self.path.startswith("/api/v1/search"):
                    data = [{"id": n[7:-4], "path": (image_base or owner.url) + "/full/tl/" + n,
                             "file_type": "image/jpeg",
                             "purity": "sfw"} for n in IMAGES]
                    body = json.dumps({"data": data, "meta": {"last_page": 1, "total": len(data)}}).encode()
                    kind = "application/json"
                else:
                    body, kind = b"\xff\xd8\xff\xe0" + b"\0" * 64 + b"\xff\xd9", "image/jpeg"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        if cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(CERTS, cert + ".pem"), os.path.join(CERTS, cert + ".key"))
            if old_tls:  # TLS 1.0 and 1.1 only, which no client of this decade speaks
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    ctx.minimum_version = ssl.TLSVersion.TLSv1
                    ctx.maximum_version = ssl.TLSVersion.TLSv1_1
                ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
            self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.url = "%s://%s:%d" % ("https" if cert else "http", name, self.port)

    def run(self):
        self.httpd.serve_forever(poll_interval=0.1)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.join(5)


# The private mount namespace of one trusted host run: the copy of the
# certificate folder ($1) over /etc/ssl/certs, then the command; the wine
# server it started (inside, so it sees the copy too) ends with it.
NAMESPACE_SCRIPT = ('mount --bind "$1" /etc/ssl/certs || exit 125\n'
                    'shift\n'
                    '"$@"\n'
                    'rc=$?\n'
                    'if [ -n "$WINESERVER" ]; then "$WINESERVER" -k 2>/dev/null; "$WINESERVER" -w 2>/dev/null; fi\n'
                    'exit $rc\n')


class Trust:
    """How the host runs of this test trust the run's CA. Natively: the
    environment (LUMORA_CA_FILE). Under wine: the namespace above, with a
    wine prefix of this test's own (a copy of the build's, the DLLs linked,
    not copied) that also holds the API key. unavailable: why this machine
    cannot (then the cases that need it are skipped)."""

    def __init__(self):
        self.unavailable = None
        self.work = tempfile.mkdtemp(prefix="lumora_trust_", dir=os.getcwd())
        if not HOST.wine:
            return
        self.certs = os.path.join(self.work, "certs")
        shutil.copytree("/etc/ssl/certs", self.certs, symlinks=True)
        shutil.copy(os.path.join(CERTS, "ca.pem"), os.path.join(self.certs, "lumora-test-ca.pem"))
        digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", os.path.join(CERTS, "ca.pem")],
                                check=True, capture_output=True, text=True).stdout.strip()
        n = 0
        while os.path.lexists(os.path.join(self.certs, "%s.%d" % (digest, n))):
            n += 1
        os.symlink("lumora-test-ca.pem", os.path.join(self.certs, "%s.%d" % (digest, n)))
        # Wine reads the bundle when there is one, the folder otherwise.
        bundle = os.path.join(self.certs, "ca-certificates.crt")
        if os.path.exists(bundle):
            with open(bundle, "a") as out, open(os.path.join(CERTS, "ca.pem")) as ca:
                out.write(ca.read())
        unshare = shutil.which("unshare")
        if not unshare:
            self.unavailable = "no unshare command on this machine"
            return
        probe = subprocess.run([unshare, "-m", "--propagation", "private", "--", "sh", "-c", NAMESPACE_SCRIPT,
                                "sh", self.certs, "true"], capture_output=True, text=True,
                               env=dict(os.environ, WINESERVER=""))
        if probe.returncode != 0:
            self.unavailable = ("a private mount namespace is not allowed here (%s); the run's CA cannot be "
                                "trusted for this test alone"
                                % (probe.stderr.strip().splitlines() or ["exit %d" % probe.returncode])[-1])
            return
        self.unshare = unshare
        self.prefix = os.path.join(self.work, "wineprefix")
        shared = os.environ["WINEPREFIX"]

        def link_or_copy(src, dst):
            # The registry is written by the wine server: copied. DLLs and
            # the like are only read: linked (the prefix is ~700 MB).
            if os.path.basename(src).lower().endswith(".reg"):
                return shutil.copy2(src, dst)
            try:
                os.link(src, dst)
            except OSError:
                shutil.copy2(src, dst)
        shutil.copytree(shared, self.prefix, symlinks=True, copy_function=link_or_copy)
        with open(os.path.join(self.prefix, "user.reg"), "a") as reg:
            reg.write('\n[Software\\\\Orvanix\\\\LumoraPlugin] 1700000000\n"ApiKey"="%s"\n' % API_KEY)

    def env(self, work):
        env = dict(os.environ)
        env.pop("LUMORA_CA_FILE", None)
        if HOST.wine:
            env["WINEPREFIX"] = self.prefix
        else:
            env["LUMORA_CA_FILE"] = os.path.join(CERTS, "ca.pem")
            with open(os.path.join(work, "registry.ini"), "w") as f:
                f.write("[HKEY_CURRENT_USER\\Software\\Orvanix\\LumoraPlugin]\nApiKey=%s\n" % API_KEY)
        return env

    def wrap(self, command):
        if not HOST.wine:
            return command
        return [self.unshare, "-m", "--propagation", "private", "--", "sh", "-c", NAMESPACE_SCRIPT, "sh",
                self.certs] + command

    def close(self):
        if HOST.wine and getattr(self, "prefix", None):
            # A run cut short by its time-out may have left wine running.
            subprocess.run([os.environ["WINESERVER"], "-k"], env=dict(os.environ, WINEPREFIX=self.prefix),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.work, ignore_errors=True)


def trust(case):
    """The run's trust, or a skip of the case with the reason."""
    global TRUST
    if TRUST is None:
        TRUST = Trust()
    if TRUST.unavailable:
        case.skipTest(TRUST.unavailable)
    return TRUST


def run_host(service_url, trusted=None, seconds=3):
    """Runs the module against the service URL; trusted: a Trust for this run.
    Returns (exit code, output, log lines, image files, the cache list's image files)."""
    work = tempfile.mkdtemp(prefix="lumora_tls_", dir=os.getcwd())
    try:
        folder = os.path.join(work, "images")
        os.makedirs(folder)
        ini = os.path.join(work, "host.ini")
        write_settings(ini, HOST.path(folder), [{"Type": 0, "Flg": 1, "Categories": "111", "Purity": "100",
                                                  "Sorting": 1}])
        if trusted:
            env = trusted.env(work)
        else:
            env = dict(os.environ)
            env.pop("LUMORA_CA_FILE", None)
        env.update(LUMORA_SERVICE_URL=service_url, LUMORA_REGISTRY_FILE=os.path.join(work, "registry.ini"))
        command = HOST.command(ini, "run", "--seconds", seconds, "--show-every", "1000")
        if trusted:
            command = trusted.wrap(command)
        # Output through a file, as Host.run does: wine's processes hold a pipe.
        with tempfile.TemporaryFile() as out:
            code = subprocess.run(command, env=env, stdout=out, stderr=subprocess.STDOUT,
                                  timeout=seconds + 120).returncode
            out.seek(0)
            text = out.read().decode("utf-8", errors="replace")
        lines = plugin_lines(text)
        images = sorted(os.path.basename(p) for p in image_files(folder))
        listed = []
        if os.path.exists(os.path.join(folder, "vdt_vd_files.lst")):
            listed = sorted(os.path.basename(HOST.local(path)) for _, path, _ in read_list(folder))
        return code, text, lines, images, listed
    finally:
        shutil.rmtree(work, ignore_errors=True)


def error_lines(lines, who="QueryServerApi:"):
    return [l for l in lines if l.startswith(who + " Error ")]


def error_codes(lines):
    return [int(l.split()[2]) for l in error_lines(lines)]


class Certificates(unittest.TestCase):
    def test_untrusted_servers_are_refused(self):
        expected = WININET_CERT_ERRORS if under_wine() else NATIVE_CERT_ERRORS
        for cert in ("self", "signed"):  # "signed": by a CA this run does not trust
            with self.subTest(cert=cert):
                with Server(cert) as server:
                    code, out, lines, images, _ = run_host(server.url)
                self.assertEqual(code, 0, out)
                codes = error_codes(lines)
                self.assertTrue(codes, out)
                self.assertTrue(set(codes) <= expected, (codes, out))
                self.assertIn("QueryServerApi: RetCode: -3", lines, out)
                self.assertEqual(server.requests, [], out)
                self.assertEqual(images, [], out)

    def test_a_server_signed_by_a_trusted_ca_is_accepted(self):
        trusted = trust(self)
        with Server("signed", name="localhost") as server:
            code, out, lines, images, listed = run_host(server.url, trusted, seconds=8)
        self.assertEqual(code, 0, out)
        self.assertEqual(error_lines(lines) + error_lines(lines, "DownloadImage(),"), [], out)
        self.assertIn("ParseWallpaperArray: parsed %d wallpapers, total=%d, lastPage=1" % (len(IMAGES), len(IMAGES)),
                      lines, out)
        self.assertEqual(images, IMAGES, out)
        self.assertEqual(listed, IMAGES, out)  # the cache list and the folder agree
        searches = [h for p, h in server.requests if p.startswith("/api/v1/search")]
        self.assertTrue(searches, out)
        self.assertTrue(all(h.get("X-API-Key") == API_KEY for h in searches), (server.requests, out))
        self.assertNotIn(API_KEY, out)

    def test_https_is_never_redirected_to_http(self):
        trusted = trust(self)
        for path, who in (("/api/", "QueryServerApi:"), ("/full/", "DownloadImage():")):
            with self.subTest(redirected=path):
                with Server(None, name="localhost") as plain:
                    with Server("signed", redirect_to=plain.url, redirect_path=path, name="localhost") as server:
                        code, out, lines, images, _ = run_host(server.url, trusted)
                self.assertEqual(code, 0, out)
                self.assertTrue(server.requests, out)
                # Nothing, the key least of all, went over http.
                self.assertEqual(plain.requests, [], out)
                refused = [l for l in lines if l.startswith(who + " redirect refused (302), https://localhost:%d/"
                                                            % server.port)]
                self.assertTrue(refused, out)
                self.assertTrue(all(" -> http://localhost:%d/" % plain.port in l for l in refused), out)
                self.assertEqual(images, [], out)
                self.assertNotIn(API_KEY, out)
                if who == "QueryServerApi:":
                    self.assertIn("QueryServerApi: RetCode: 302", lines, out)
                    self.assertEqual(server.requests[0][1].get("X-API-Key"), API_KEY, out)

    def test_each_certificate_failure_names_its_cause(self):
        trusted = trust(self)
        # cert (None: no TLS at all), TLS 1.1 at most: (code, words in the
        # log) under wine, natively. Wine answers an unknown authority with
        # 12057, the revocation check it could not make (Windows: 12045); its
        # text names both causes.
        cases = [("unknown", False, (12057, UNVERIFIABLE), (60, UNKNOWN_CA)),
                 ("wrongname", False, (12038, NAME_MISMATCH), (60, NAME_MISMATCH)),
                 ("expired", False, (12037, OUT_OF_DATE), (60, OUT_OF_DATE)),
                 ("signed", True, None, (35, NO_COMMON_TLS)),
                 (None, False, (12157, NO_COMMON_TLS), (35, NO_COMMON_TLS))]
        for cert, old_tls, wine, native in cases:
            if under_wine() and wine is None:
                REDUCED.append("Certificates.test_each_certificate_failure_names_its_cause: the TLS 1.1-only "
                               "server is left out under wine, whose WinINet still speaks TLS 1.0 and 1.1 and "
                               "accepts it")
                continue
            expected, words = wine if under_wine() else native
            with self.subTest(cert=cert, old_tls=old_tls):
                with Server(cert, name="localhost", old_tls=old_tls) as server:
                    code, out, lines, images, _ = run_host(server.url.replace("http:", "https:"), trusted)
                self.assertEqual(code, 0, out)
                self.assertEqual(server.requests, [], out)
                self.assertEqual(images, [], out)
                failures = error_lines(lines)
                # One line a request, each with the code and the cause.
                self.assertTrue(failures, out)
                self.assertEqual(len(failures), lines.count("QueryServerApi: RetCode: -3"), out)
                for line in failures:
                    self.assertEqual(int(line.split()[2]), expected, out)
                    self.assertTrue(line.endswith(") " + words), (line, out))

    def test_an_image_server_with_an_expired_certificate_names_its_cause(self):
        trusted = trust(self)
        expected = 12037 if under_wine() else 60
        with Server("expired", name="localhost") as images_server:
            with Server("signed", name="localhost", image_base=images_server.url) as server:
                code, out, lines, images, _ = run_host(server.url, trusted)
        self.assertEqual(code, 0, out)
        self.assertTrue(server.requests, out)
        self.assertEqual(images_server.requests, [], out)
        self.assertEqual(images, [], out)
        tries = [l for l in lines if l.startswith("DownloadImage(), https://")]
        failures = error_lines(lines, "DownloadImage(),")
        # One line a transfer, each with the code and the cause.
        self.assertTrue(tries, out)
        self.assertEqual(len(failures), len(tries), out)
        for line in failures:
            self.assertEqual(int(line.split()[2]), expected, out)
            self.assertTrue(line.endswith(") " + OUT_OF_DATE), (line, out))


def main():
    global HOST, CERTS
    _, HOST, argv = arguments(__doc__)
    certs = tempfile.mkdtemp(prefix="lumora_certs_")
    try:
        CERTS = make_certs(certs)
        result = unittest.main(argv=argv + ["-v"], exit=False).result
        for what in REDUCED:  # on lines of their own, for the stage table
            print("[ reduced ] " + what, flush=True)
    finally:
        if TRUST is not None:
            TRUST.close()
        shutil.rmtree(certs, ignore_errors=True)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
