#!/usr/bin/env python3
"""Reaching the service with and without Winamp's proxy setting: through a real
HTTP proxy with Basic authentication (Debian's tinyproxy), the plugin's own bytes
to a proxy, and the loopback test build talking to the service directly."""

import shutil
import unittest

from e2e_support import (ERROR_PREFIX, LOOPBACK_DLL, LOOPBACK_HOST, LOOPBACK_PORT,
                         PLAYER_EXE, PLUGIN_DLL, SERVICE_COOKIE, USER_AGENT, PluginHost, Service,
                         TinyProxy, expected_request, have_binaries, ini, is_profile_page,
                         is_set_activity, kinds, needs, raw_bytes, set_activity_query, shipped,
                         wait_until)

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
