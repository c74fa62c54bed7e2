#!/usr/bin/python3
"""The phone view's figures (a benchmark: it reports, it never fails on a
time), in Debian's chromium with a phone's screen, on emulated Slow 3G
(Chromium's preset: 2 s round trip, 400 kbit/s each way) for the page and
its service worker alike, against a real kelvra-server on loopback:

    bench/phone/phone_bench.py build/src/server/kelvra-server build/test-certs

- the page's own files, gzipped as the server sends them (aim: 10 KB at most);
- a first visit: the sign-in form shown (aim: 7 s), and then the list after
  signing in;
- opened before: the kept list shown (aim: 500 ms), and the server's list
  shown (aim: 2.6 s);
- offline: the kept list shown (aim: 500 ms);
- a paid mark made offline: at the server after the network returns (aim: 2 s).
  Chromium's emulation holds back what the page receives, not what it
  sends: this figure is the page's own delay in sending, not the radio's.
Times of the page come from its own performance marks (from the start of
the navigation).
"""
import os
import shutil
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "phone"))
import phone_e2e as e2e  # noqa: E402

SLOW_3G = {"offline": False, "latency": 2000, "downloadThroughput": 400 * 1000 / 8, "uploadThroughput": 400 * 1000 / 8}
FILES = ["/m/", "/m/app.js", "/m/app.css", "/m/sw.js", "/m/manifest.webmanifest"]


def mark(browser, name, what):
    return browser.wait(f"(() => {{ const m = performance.getEntriesByName('{name}'); "
                        "return m.length ? m[0].startTime : 0; })()", what, 60)


def main():
    executable, certs = sys.argv[1], sys.argv[2]
    folder = tempfile.mkdtemp(prefix="kelvra-phone-bench-")
    server = browser = None
    try:
        server = e2e.Server(executable, certs, folder)
        total = 0
        for path in FILES:
            request = urllib.request.Request(server.base + path, headers={"Accept-Encoding": "gzip"})
            with urllib.request.urlopen(request, context=server.tls) as answer:
                size = len(answer.read())
            total += size
            print(f"{path:28} {size:6d} bytes gzipped")
        print(f"{'own files together':28} {total:6d} bytes gzipped (aim: 10240 at most)")

        appointment, jana = e2e.prepare_school(server)
        browser = e2e.Browser(folder, e2e.spki_hash(os.path.join(certs, "server.crt")))
        for domain in ("Page.enable", "Runtime.enable", "Network.enable"):
            browser.send(domain)
        browser.send("Target.setAutoAttach", autoAttach=True, waitForDebuggerOnStart=False, flatten=True)
        browser.send("Emulation.setDeviceMetricsOverride", **e2e.PHONE)
        browser.send("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
        browser.network(**SLOW_3G)

        started = time.monotonic()
        browser.send("Page.navigate", url=server.base + "/m/")
        browser.wait("!document.getElementById('login').hidden", "the sign-in form", 60)
        print(f"first visit, sign-in form shown:        {time.monotonic() - started:6.2f} s (aim: 7 s)")
        browser.type_into("#name", "Jana Becker")
        browser.type_into("#password", server.passwords["Jana Becker"])
        started = time.monotonic()
        browser.tap("#login button[type=submit]")
        browser.wait("document.querySelectorAll('.item').length > 0", "the list after sign-in", 60)
        print(f"first visit, list after signing in:     {time.monotonic() - started:6.2f} s")
        browser.wait("navigator.serviceWorker.ready.then(() => !!navigator.serviceWorker.controller)",
                     "the service worker", 60)
        browser.network(**SLOW_3G)  # the service worker attached meanwhile

        browser.send("Page.reload")
        shown = mark(browser, "kelvra:shown", "the kept list")
        fresh = mark(browser, "kelvra:fresh", "the server's list")
        print(f"opened before, kept list shown:         {shown / 1000:6.2f} s (aim: 0.5 s)")
        print(f"opened before, server's list shown:     {fresh / 1000:6.2f} s (aim: 2.6 s)")

        browser.network(offline=True, latency=0, downloadThroughput=-1, uploadThroughput=-1)
        browser.send("Page.reload")
        shown = mark(browser, "kelvra:shown", "the kept list offline")
        print(f"offline, kept list shown:               {shown / 1000:6.2f} s (aim: 0.5 s)")

        browser.tap(f"#paid{appointment}")
        browser.wait("document.getElementById('status').textContent.includes('wartet')", "the change waits")
        time.sleep(1)
        if server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0] != 0:
            raise e2e.Failure("the paid mark reached the server while offline")
        started = time.monotonic()
        browser.network(**SLOW_3G)
        e2e.wait_for(lambda: server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0] == 1,
                     "the queued mark at the server", 60)
        print(f"offline mark at the server after return: {time.monotonic() - started:5.2f} s (aim: 2 s)")
        return 0
    except e2e.Failure as failure:
        print(f"benchmark stopped: {failure}")
        return 1
    finally:
        if browser:
            browser.stop()
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
