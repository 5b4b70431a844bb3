#!/usr/bin/env python3
"""Reaching the service with and without Winamp's proxy setting: through a real
HTTP proxy with Basic authentication (Debian's tinyproxy), the plugin's own bytes
to a proxy, and the loopback test build talking to the service directly; and the
same over TLS (Secure=1), directly and through the proxy's CONNECT tunnel, with the
certificates that must be refused."""

import os
import shutil
import socket
import threading
import time
import unittest

from e2e_support import (ERROR_PREFIX, LOOPBACK_DLL, LOOPBACK_HOST, LOOPBACK_PORT,
                         PLAYER_EXE, PLUGIN_DLL, SERVICE_COOKIE, SHIPPED_HOST, USER_AGENT,
                         PluginHost, Service, TinyProxy, activity_log, answer_security_code,
                         expected_request, have_binaries, ini, is_profile_page, is_set_activity,
                         kinds, needs, raw_bytes, set_activity_query, shipped, url_encode,
                         wait_until)
from harness.certs import TestPki
from harness.player import windows_path

MASK = "%title% %curstate%"


def header(entry, name):
    return [v for k, v in entry["headers"] if k.lower() == name.lower()]


@needs(have_binaries(PLAYER_EXE, LOOPBACK_DLL), "built stand-in and DLL not given")
@needs(shutil.which("tinyproxy"), "tinyproxy not installed")
class ThroughTinyproxy(unittest.TestCase):
    def test_publish_through_an_authenticating_proxy(self):
        with Service(port=LOOPBACK_PORT) as service, TinyProxy("user", "password") as proxy, \
                PluginHost(LOOPBACK_DLL, ini(proxy="user:password@127.0.0.1:%d" % proxy.port,
                                             status_mask=MASK)) as host:
            host.player.add("C:\\m\\one.ogg", "A - One", 100)
            host.player.check("play 0")
            wait_until(lambda: [e for e in service.log() if e.get("status_text") == "One playing"],
                       15, "the publish through the proxy")
            page = service.log()[0]
            self.assertTrue(is_profile_page(page))
            # The proxy passed the request on in origin form, with the plugin's own
            # headers and without the credentials meant for itself.
            first_line = raw_bytes(page).split(b"\r\n")[0]
            self.assertEqual(b"GET /profile.php HTTP/1.0", first_line)
            self.assertEqual([LOOPBACK_HOST], header(page, "Host"))
            self.assertEqual([SERVICE_COOKIE + "; remixlang=0"], header(page, "Cookie"))
            self.assertEqual([USER_AGENT], header(page, "User-Agent"))
            self.assertEqual([], header(page, "Proxy-Authorization"))
            self.assertTrue(all(any("tinyproxy" in v for v in header(e, "Via"))
                                for e in service.log()), "a request bypassed the proxy")
            self.assertIn("GET http://%s/profile.php HTTP/1.0" % LOOPBACK_HOST, proxy.log_text())

    def test_wrong_proxy_password(self):
        # The proxy refuses; its refusal page has no logged-in marker.
        with Service(port=LOOPBACK_PORT) as service, TinyProxy("user", "password") as proxy, \
                PluginHost(LOOPBACK_DLL, ini(proxy="user:wrong@127.0.0.1:%d" % proxy.port,
                                             status_mask=MASK)) as host:
            box = host.message_box(10000)
            self.assertEqual(ERROR_PREFIX + "Incorrect login data", box["text"])
            host.dismiss(box)
            self.assertEqual([], service.log())


@needs(have_binaries(PLAYER_EXE, PLUGIN_DLL, LOOPBACK_DLL),
       "built stand-in and DLLs not given")
class RequestBytes(unittest.TestCase):
    def test_proxy_request_with_credentials(self):
        # The service stand-in posing as the proxy logs what a proxy receives.
        with Service() as service, PluginHost(
                PLUGIN_DLL, ini(proxy="user:password@" + service.proxy, status_mask=MASK)) as host:
            entry = service.wait_for_requests(is_set_activity, 1)[0]
            auth = ("user", "password")
            self.assertIn("Proxy-Authorization: Basic dXNlcjpwYXNzd29yZA==",
                          raw_bytes(entry).decode("latin-1"))
            self.assertEqual(shipped("/profile.php", proxy_auth=auth), raw_bytes(service.log()[0]))
            self.assertEqual(shipped(set_activity_query(entry["status_text"]), proxy_auth=auth),
                             raw_bytes(entry))

    def test_direct_to_the_service(self):
        with Service(port=LOOPBACK_PORT) as service, PluginHost(
                LOOPBACK_DLL, ini(status_mask=MASK)) as host:
            host.player.add("C:\\m\\one.ogg", "A - One", 100)
            host.player.check("play 0")
            entry = wait_until(lambda: [e for e in service.log()
                                        if e.get("status_text") == "One playing"],
                               15, "the direct publish")[0]
            self.assertEqual(expected_request("/profile.php", LOOPBACK_HOST),
                             raw_bytes(service.log()[0]))
            self.assertEqual(expected_request(set_activity_query("One playing"), LOOPBACK_HOST),
                             raw_bytes(entry))
            host.quit()
            self.assertEqual("clear", kinds(service.log())[-1])
            host.assert_saved(self)


LOOPBACK_TLS_PORT = int(os.environ.get("NIMBO_LOOPBACK_SECURE_PORT", "18443"))
UNTRUSTED = ERROR_PREFIX + "the site's certificate is not trusted"


def site_requests(service):
    """What reached the site: neither CONNECTs nor failed handshakes."""
    return [e for e in service.log() if e["method"] not in ("", "CONNECT")]


class SilentListener:
    """Accepts connections on a loopback port and never sends a byte: a TLS handshake
    with it hangs."""

    def __init__(self, port):
        self._listener = socket.create_server(("127.0.0.1", port))
        self.accepted = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            while True:
                self.accepted.append(self._listener.accept()[0])
        except OSError:  # closed
            pass

    def close(self):
        # The shutdown wakes the accept, so the port is free when this returns.
        for s in self.accepted + [self._listener]:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


@needs(have_binaries(PLAYER_EXE, PLUGIN_DLL, LOOPBACK_DLL), "built stand-in and DLLs not given")
@needs(shutil.which("openssl"), "openssl not installed")
class OverTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = TestPki()
        cls.trusted = cls.pki.ca("trusted")
        cls.site = cls.pki.server(cls.trusted, ["localhost", SHIPPED_HOST])

    @classmethod
    def tearDownClass(cls):
        cls.pki.close()

    def play(self, dll, proxy=None, extra="", **kw):
        """The plugin with Secure=1, the test CA trusted in its prefix, playing a track."""
        host = PluginHost(dll, ini(proxy=proxy, status_mask=MASK, extra=extra + "Secure=1\r\n", **kw),
                          options=["--trust-ca", windows_path(self.pki.ca_pem(self.trusted))])
        self.addCleanup(host.close)
        host.player.add("C:\\m\\one.ogg", "A - One", 100)
        host.player.check("play 0")
        return host

    def test_login_code_publish_and_clear_direct_and_through_the_proxy(self):
        login = "AuthLogin=user@example.com\r\nAuthPass=secret\r\n"
        shipped_target = SHIPPED_HOST + ":443"
        routes = [("direct", LOOPBACK_DLL, LOOPBACK_PORT, False, LOOPBACK_HOST, "localhost", None),
                  ("proxy", PLUGIN_DLL, 0, True, SHIPPED_HOST, SHIPPED_HOST, shipped_target)]
        for name, dll, port, proxied, site_host, sni, tunnel in routes:
            with self.subTest(name), Service(port=port, args=("--captcha", "1"), tls=self.site,
                                             tls_port=LOOPBACK_TLS_PORT) as service:
                host = self.play(dll, proxy="user:password@" + service.proxy if proxied else None,
                                 no_login=False, cookie=None, extra=login)
                answer_security_code(host, "4821")
                wait_until(lambda: [e for e in service.log() if e.get("status_text") == "One playing"],
                           30, "the publish over TLS")
                host.quit()
                log = site_requests(service)
                self.assertEqual(["/login.php", "/captcha.php", "/login.php", "page", "set", "clear"],
                                 kinds(log))
                for entry in log:
                    self.assertEqual((True, sni, tunnel),
                                     (entry.get("tls"), entry.get("sni"), entry.get("tunnel")))
                # Inside TLS the bytes are those of a direct request, whatever the route.
                self.assertEqual(expected_request("/login.php?email=%s&pass=%s" % (
                    url_encode("user@example.com"), url_encode("secret")), site_host, cookie=None),
                    raw_bytes(log[0]))
                self.assertEqual(expected_request("/profile.php", site_host), raw_bytes(log[3]))
                self.assertEqual(expected_request(set_activity_query("One playing"), site_host),
                                 raw_bytes(log[4]))
                host.assert_saved(self)
                self.assertIn(b"Secure=1\r\n", host.ini_bytes())
                # The proxy sees one CONNECT per request and nothing else.
                connects = [raw_bytes(e) for e in service.log() if e["method"] == "CONNECT"]
                self.assertEqual([("CONNECT %s HTTP/1.0\r\nHost: %s\r\nProxy-Authorization: Basic "
                                   "dXNlcjpwYXNzd29yZA==\r\n\r\n" % (tunnel, tunnel)).encode()] * 6
                                 if proxied else [], connects)

    def test_certificates_that_must_be_refused(self):
        # One player throughout, which first trusts the site's own certificate: a
        # certificate once trusted must not let another one through.
        host = self.play(LOOPBACK_DLL, show_errors=True)
        with Service(port=LOOPBACK_PORT, tls=self.site, tls_port=LOOPBACK_TLS_PORT) as service:
            wait_until(lambda: [e for e in service.log() if e.get("status_text") == "One playing"],
                       30, "the publish with the trusted certificate")
        other_ca = self.pki.ca("untrusted")
        cases = [("untrusted CA", self.pki.server(other_ca, ["localhost"])),
                 ("another host name", self.pki.server(self.trusted, ["other.example"])),
                 ("expired", self.pki.server(self.trusted, ["localhost"], expired=True))]
        for refused, (name, certificate) in enumerate(cases, 1):
            with self.subTest(name), Service(port=LOOPBACK_PORT, tls=certificate,
                                             tls_port=LOOPBACK_TLS_PORT) as service:
                host.player.add("C:\\m\\%d.ogg" % refused, "A - Track %d" % refused, 100)
                host.player.check("play %d" % refused)
                box = host.message_box(20000)
                self.assertEqual(UNTRUSTED, box and box["text"])
                host.dismiss(box)
                time.sleep(3)  # room for a try again that must not come
                self.assertEqual([], site_requests(service), "request bytes reached the site")
                self.assertEqual(refused,
                                 activity_log(host).count("the site's certificate is not trusted"),
                                 activity_log(host))
                self.assertIsNone(host.message_box(0))

    def test_proxy_refusing_the_tunnel(self):
        with Service(args=("--tunnel-status", "407"), tls=self.site) as service:
            host = self.play(PLUGIN_DLL, proxy=service.proxy)
            box = host.message_box(20000)
            self.assertEqual(ERROR_PREFIX + "No connection", box and box["text"])
            host.dismiss(box)
            self.assertIn("the proxy refused the tunnel: 407", activity_log(host))
            self.assertEqual({"connect"}, set(kinds(service.log())))

    def test_reset_in_the_handshake_and_a_reply_past_its_bound_are_tried_again(self):
        # The first connection is closed unanswered: a failure like a connect's, with
        # its box, and the try after 15 s publishes.
        with Service(port=LOOPBACK_PORT, tls=self.site, tls_port=LOOPBACK_TLS_PORT,
                     args=("--mode", "mode=refuse")) as service:
            host = self.play(LOOPBACK_DLL)
            box = host.message_box(10000)
            self.assertEqual(ERROR_PREFIX + "No connection", box and box["text"])
            host.dismiss(box)
            wait_until(lambda: [e for e in site_requests(service)
                                if e.get("status_text") == "One playing"], 40, "the try again")
            self.assertIn("the site could not be reached (TLS handshake)", activity_log(host))

            # The next reply, one record of about 110 bytes sent a byte a second, is cut
            # at its 60 s inside the record, without a box; the try after 15 s publishes.
            service.mode(mode="paced", seconds=1)
            host.player.add("C:\\m\\two.ogg", "A - Two", 100)
            host.player.check("play 1")
            wait_until(lambda: [e for e in service.log() if e["mode"] == "paced"], 15,
                       "the paced reply")
            began = time.monotonic()
            wait_until(lambda: "not published: the site's reply took longer than 60 s in all"
                       in activity_log(host), 70, "the reply's bound")
            self.assertGreater(time.monotonic() - began, 55)
            wait_until(lambda: [e for e in site_requests(service) if e["mode"] is None
                                and e.get("status_text") == "Two playing"], 30, "the try again")
            self.assertIn("try 2, published: Two playing", activity_log(host))
            self.assertIsNone(host.message_box(0))

    def test_quit_while_a_handshake_hangs(self):
        listener = SilentListener(LOOPBACK_TLS_PORT)
        self.addCleanup(listener.close)
        host = self.play(LOOPBACK_DLL)
        wait_until(lambda: listener.accepted, 10, "the handshake's connection")
        time.sleep(0.5)
        self.assertLess(host.timed_quit(), 6000)
        self.assertIsNone(host.message_box(0))
        host.assert_saved(self)


if __name__ == "__main__":
    unittest.main(verbosity=2)
