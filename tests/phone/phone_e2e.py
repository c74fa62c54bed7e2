#!/usr/bin/python3
"""The phone view end to end: Debian's chromium, headless, with a phone's
screen and touch, driven over the DevTools protocol against a real
kelvra-server over HTTPS on loopback.

    phone_e2e.py SERVER_EXECUTABLE CERT_DIR AXE_CORE_JS

Starts the server on a demo school of its own, adds an appointment whose
names and note try to be markup, and then, as an instructor would: a wrong
password, the sign-in, the list, a paid mark (seen in the database and by the
desktop's next poll), the texts shown as text, a note edited, the list kept
offline, a paid mark queued offline and delivered once after the network
returns, tap targets, installability, requests not from the view's own
script refused (also a form of another site), the cookie refused on /api/,
the logout, an administrator's choice of calendar, the lockout; no Content Security Policy violation
anywhere, and no axe-core violation in the list, while a note is edited,
offline and with a change waiting. Each check prints a line; the first failure ends with exit code 1.
"""
import base64
import datetime
import hashlib
import json
import os
import re
import shutil
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

import websocket  # Debian's python3-websocket

XSS_STUDENT = '<script>window.__xss=1</script> Zoë "O\'Neil" 🚗'
XSS_NOTE = '<img src=x onerror="window.__xss=2"> Treffpunkt "Tor 2" & 🅿️'
PHONE = {"width": 393, "height": 851, "deviceScaleFactor": 2.75, "mobile": True}


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print(f"ok - {what}", flush=True)


def wait_for(predicate, what, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure(f"timed out: {what}")


# --- the server ---------------------------------------------------------------------


class Server:
    def __init__(self, executable, certs, folder):
        self.db = os.path.join(folder, "school.db")
        self.ca = os.path.join(certs, "ca.crt")
        demo = subprocess.run([executable, "demo", "--db", self.db], capture_output=True, text=True, check=True)
        # "  admin            PASSWORD  (administrator)"
        self.passwords = {}
        for line in demo.stdout.splitlines():
            match = re.match(r"^  (.+?)\s{2,}(\S+)", line)
            if match:
                self.passwords[match.group(1)] = match.group(2)
        self.process = subprocess.Popen(
            [executable, "serve", "--db", self.db, "--listen", "127.0.0.1:0", "--quiet",
             "--cert", os.path.join(certs, "server.crt"), "--key", os.path.join(certs, "server.key")],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        match = re.search(r"listening on https://[^:]+:(\d+)", line)
        if not match:
            raise Failure(f"server did not start: {line!r}")
        self.port = int(match.group(1))
        self.base = f"https://localhost:{self.port}"
        self.tls = ssl.create_default_context(cafile=self.ca)

    def post(self, path, fields):
        request = urllib.request.Request(self.base + path, data=urllib.parse.urlencode(fields).encode())
        with urllib.request.urlopen(request, context=self.tls, timeout=30) as answer:
            return json.loads(answer.read())

    def login(self, name):
        return self.post("/api/login/index.php", {"username": name, "password": self.passwords[name]})[0]

    def sql(self, query, *args):
        with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=10) as db:
            return db.execute(query, args).fetchall()

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


# --- the browser ----------------------------------------------------------------------


class Browser:
    def __init__(self, folder, spki):
        self.profile = os.path.join(folder, "profile")
        executable = shutil.which("chromium") or shutil.which("chromium-browser")
        if not executable:
            raise Failure("chromium is not installed (scripts/install-deps)")
        self.process = subprocess.Popen(
            [executable, "--headless=new", "--remote-debugging-port=0", f"--user-data-dir={self.profile}",
             "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--no-sandbox",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-features=Translate,MediaRouter,OptimizationHints", "--metrics-recording-only",
             f"--ignore-certificate-errors-spki-list={spki}", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        wait_for(lambda: os.path.exists(port_file) and open(port_file).read().count("\n") >= 1,
                 "chromium's DevTools port", 30)
        port = open(port_file).read().split("\n")[0]
        targets = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10).read())
        page = next(t for t in targets if t["type"] == "page")
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=30, suppress_origin=True)
        self.next_id = 0
        self.events = []

    def send(self, method, session=None, **params):
        self.next_id += 1
        ident = self.next_id
        message = {"id": ident, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise Failure(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def drain(self):
        """Collects the events that arrived meanwhile."""
        self.ws.settimeout(0.05)
        try:
            while True:
                message = json.loads(self.ws.recv())
                if "method" in message:
                    self.events.append(message)
        except websocket.WebSocketTimeoutException:
            pass
        finally:
            self.ws.settimeout(30)

    def workers(self):
        """The sessions of the service workers attached so far."""
        self.drain()
        return [e["params"]["sessionId"] for e in self.events if e["method"] == "Target.attachedToTarget"
                and e["params"]["targetInfo"]["type"] == "service_worker"]

    def offline(self, on):
        """The network off or on, for the page and its service worker alike."""
        self.network(offline=on, latency=0, downloadThroughput=-1, uploadThroughput=-1)

    def network(self, **conditions):
        """Network.emulateNetworkConditions for the page and its service worker."""
        self.send("Network.emulateNetworkConditions", **conditions)
        for session in self.workers():
            self.send("Network.enable", session=session)
            self.send("Network.emulateNetworkConditions", session=session, **conditions)

    def js(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise Failure(f"script failed: {expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait(self, expression, what, timeout=15.0):
        # A page still loading has not the elements yet: not yet, no failure.
        return wait_for(lambda: self.js(f"(() => {{ try {{ return {expression}; }} catch (e) {{ return false; }} }})()"),
                        what, timeout)

    def tap(self, selector):
        box = self.js(f"(() => {{ const e = document.querySelector({json.dumps(selector)});"
                      " if (!e) return null; e.scrollIntoView({block: 'center'});"
                      " const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        if not box:
            raise Failure(f"nothing to tap: {selector}")
        point = [{"x": box[0], "y": box[1]}]
        self.send("Input.dispatchTouchEvent", type="touchStart", touchPoints=point)
        self.send("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def type_into(self, selector, text):
        self.tap(selector)
        self.js(f"document.querySelector({json.dumps(selector)}).value = ''")
        self.send("Input.insertText", text=text)

    def axe(self, state):
        """axe-core's rules on the page as it is now (WCAG 2.1 A and AA)."""
        if not self.js("typeof window.axe === 'object'"):
            self.js(self.axe_source)
        found = self.js("axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a',"
                        " 'wcag21aa', 'best-practice']}}).then((r) => r.violations.map((v) =>"
                        " `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`))")
        check(found == [], f"axe-core finds no violation {state} {found if found else ''}")

    def stop(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def spki_hash(certificate):
    der = subprocess.run(["openssl", "x509", "-in", certificate, "-noout", "-pubkey"], capture_output=True, check=True)
    key = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=der.stdout, capture_output=True,
                         check=True)
    return base64.b64encode(hashlib.sha256(key.stdout).digest()).decode()


# --- the walk through ----------------------------------------------------------------------

WATCH = """
window.__csp = [];
document.addEventListener('securitypolicyviolation', (e) => window.__csp.push(e.violatedDirective + ' ' + e.blockedURI));
"""


def prepare_school(server):
    admin = server.login("admin")
    token = admin["token"]
    config = server.post("/api/config/index.php", {"token": token})
    jana = server.login("Jana Becker")
    student = server.post("/api/addstudent/index.php", {"token": token, "studentname": XSS_STUDENT})["student_id"]
    today = datetime.date.today().isoformat()
    fields = {
        "token": token, "student_id": student, "activities_date": today, "activities_hour": "21:00:00",
        "activities_time": "45", "activity_type_id": config["activity_type"][0]["activity_type_id"],
        "lesson_type_id": config["lesson_type"][0]["lesson_type_id"], "user_id": jana["user_id"],
        "meeting_place_id": config["meeting_place"][0]["meeting_place_id"], "info": XSS_NOTE,
        "activity_payment": "0"}
    answer = server.post("/api/addevent/index.php", fields)
    check(answer.get("successful") == "true", "an appointment with markup in its texts is booked")
    return answer["activities_id"], jana


def run(server, browser):
    appointment, jana = prepare_school(server)
    browser.send("Page.enable")
    browser.send("Runtime.enable")
    browser.send("Log.enable")
    browser.send("Network.enable")
    # The service worker, once it runs, is attached too (for its network).
    browser.send("Target.setAutoAttach", autoAttach=True, waitForDebuggerOnStart=False, flatten=True)
    browser.send("Emulation.setDeviceMetricsOverride", **PHONE)
    browser.send("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=5)
    browser.send("Emulation.setUserAgentOverride",
                 userAgent="Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                           "Chrome/120.0 Mobile Safari/537.36")
    browser.send("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
    browser.send("Page.navigate", url=server.base + "/m/")
    browser.wait("!document.getElementById('login').hidden", "the sign-in form shows")

    # A wrong password.
    browser.type_into("#name", "Jana Becker")
    browser.type_into("#password", "falsch")
    browser.tap("#login button[type=submit]")
    browser.wait("document.getElementById('login-error').textContent.includes('falsch')",
                 "a wrong password is refused")
    check(True, "wrong password: 'Benutzername oder Passwort falsch.'")

    # Signing in.
    browser.type_into("#password", server.passwords["Jana Becker"])
    browser.tap("#login button[type=submit]")
    browser.wait("!document.getElementById('view').hidden && document.querySelectorAll('.item').length > 0",
                 "the list shows after sign-in")
    check(browser.js("document.querySelector('.day h2').textContent") == "Heute", "the first day is 'Heute'")
    check(browser.js("document.querySelectorAll('.day').length") == 7, "seven days are listed")
    check(browser.js("document.cookie") == "", "the session cookie is out of the page's reach")
    check(browser.js("Object.keys(localStorage).every((k) => !localStorage.getItem(k).includes('__Host'))"),
          "no session in page storage")

    # Markup in names and notes is text.
    texts = browser.js("Array.from(document.querySelectorAll('.student, .note')).map((e) => e.textContent)")
    check(XSS_STUDENT in texts, "a student's name with <script>, quotes and emoji shows as text")
    check(XSS_NOTE in texts, "a note with <img onerror>, quotes and emoji shows as text")
    check(browser.js("document.querySelectorAll('#days script, #days img').length") == 0,
          "no element was made from the texts")
    check(browser.js("window.__xss === undefined"), "no script from the texts ran")
    browser.axe("in the list")

    # The paid mark, tapped.
    counter = server.sql("SELECT value FROM counters WHERE name = 'changes'")[0][0]
    box = f"#paid{appointment}"
    check(browser.js(f"!!document.querySelector('{box}')"), "the appointment has its paid mark")
    browser.tap(box)
    wait_for(lambda: server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0] == 1,
             "the paid mark reaches the database")
    check(True, "the paid mark is in the database")
    check(server.sql("SELECT value FROM counters WHERE name = 'changes'")[0][0] == counter + 1,
          "the change counter moved once")
    events = server.post("/api/events/index.php", {"token": jana["token"], "id": jana["user_id"],
                                                   "date": datetime.date.today().isoformat()})
    paid = [e["activity_payment"] for e in events if e["activities_id"] == appointment]
    check(paid == ["1"], "the desktop's next events request shows it paid")

    # A change made elsewhere shows at the next poll.
    admin = server.login("admin")
    server.post("/api/updateevent/index.php", {**dict_of_event(events, appointment), "token": admin["token"],
                                               "info": "Geändert am Schreibtisch"})
    browser.wait("Array.from(document.querySelectorAll('.note')).some((e) => e.textContent === "
                 "'Geändert am Schreibtisch')", "a desk's change shows at the next poll", 20)
    check(True, "a change made at the desk shows at the next poll")

    # The note, edited.
    browser.tap(f"#edit{appointment}")
    browser.wait(f"!!document.getElementById('note{appointment}')", "the note editor opens")
    browser.axe("while a note is edited")
    browser.type_into(f"#note{appointment}", "Neue Notiz 📝")
    browser.tap(f"#save{appointment}")
    wait_for(lambda: server.sql("SELECT note FROM appointments WHERE id = ?", appointment)[0][0] == "Neue Notiz 📝",
             "the note reaches the database")
    check(True, "an edited note is in the database")

    # Tap targets.
    small = browser.js("""Array.from(document.querySelectorAll('button, a, select, label.paid, input:not([type=checkbox])'))
        .filter((e) => e.offsetParent !== null)
        .map((e) => [e.id || e.className || e.tagName, e.getBoundingClientRect()])
        .filter(([, r]) => r.width < 44 || r.height < 44).map(([n]) => n)""")
    check(small == [], f"every tap target is at least 44 px ({small})")

    # Offline: the kept list shows at once, marked.
    browser.wait("navigator.serviceWorker.controller !== null || "
                 "navigator.serviceWorker.ready.then(() => true)", "the service worker is ready")
    errors = browser.send("Page.getInstallabilityErrors")["installabilityErrors"]
    check(errors == [], f"chromium reports no installability error {errors if errors else ''}")
    check(browser.workers() != [], "the service worker is attached for network emulation")
    browser.offline(True)
    browser.send("Page.reload")
    browser.wait("document.querySelectorAll('.item').length > 0 && "
                 "document.getElementById('status').textContent.startsWith('Offline · Stand ')",
                 "the kept list shows offline, marked", 20)
    check(True, "offline, the kept list shows, marked 'Offline · Stand HH:mm'")
    browser.axe("offline")

    # A paid mark offline waits, and is delivered once after the network returns.
    before = server.sql("SELECT COUNT(*) FROM phone_writes")[0][0]
    browser.tap(box)
    browser.wait("document.getElementById('status').textContent.includes('1 Änderung wartet')",
                 "the change waits")
    check(True, "offline, the paid mark waits: '1 Änderung wartet'")
    browser.axe("with a change waiting")
    time.sleep(1.5)
    check(server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0] == 1,
          "nothing reached the server while offline")
    browser.offline(False)
    reconnected = time.monotonic()
    wait_for(lambda: server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0] == 0,
             "the queued mark reaches the server", 40)
    print(f"# the queued mark reached the server {time.monotonic() - reconnected:.1f} s after reconnecting")
    browser.wait("document.getElementById('status').textContent === ''", "nothing waits any more", 20)
    check(server.sql("SELECT COUNT(*) FROM phone_writes")[0][0] == before + 1, "the queued mark was done once")

    # A write that fails while the phone still reports a network (no online
    # event to come) is tried again by itself.
    paid_before = server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0]
    browser.send("Network.setBlockedURLs", urls=["*/m/api/write*"])
    browser.tap(box)
    browser.wait("document.getElementById('status').textContent.includes('1 Änderung wartet')",
                 "the blocked change waits")
    time.sleep(1.5)
    check(server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0] == paid_before,
          "a write that cannot get through waits")
    browser.send("Network.setBlockedURLs", urls=[])
    wait_for(lambda: server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0] != paid_before,
             "the waiting write tried again without an online event", 40)
    check(True, "a waiting write is tried again without an online event")
    browser.wait("document.getElementById('status').textContent === ''", "nothing waits any more", 20)

    # What the page's own script may do, nothing else may: a write without the
    # view's header, the cookie in place of a token, a form of another site.
    paid_now = server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0]
    status = browser.js(f"fetch('/m/api/write', {{method: 'POST', body: new URLSearchParams({{id: '{appointment}',"
                        " write_id: 'no-header-0001', paid: '1'})}).then((r) => r.status)")
    check(status == 403, "a write without the view's header is refused")
    answer = browser.js(f"fetch('/api/events/index.php', {{method: 'POST', body: new URLSearchParams({{id: "
                        f"'{jana['user_id']}', date: '{datetime.date.today().isoformat()}'}})}})"
                        ".then((r) => r.text())")
    check(json.loads(answer) == [{"error": "invalid token"}], "the session cookie is no token on /api/")
    form = ("<form method=post action='" + server.base + "/m/api/write'>"
            f"<input name=id value={appointment}><input name=write_id value=cross-site-0001>"
            "<input name=paid value=" + ("0" if paid_now else "1") + "></form>")
    browser.send("Page.navigate", url="data:text/html," + urllib.parse.quote(form))
    browser.wait("document.forms.length === 1", "another site's page")
    browser.js("document.forms[0].submit()")
    browser.wait("location.href.endsWith('/m/api/write')", "the form is sent")
    browser.wait("document.body && document.body.textContent.includes('refused')", "the refusal")
    check(server.sql("SELECT paid FROM appointments WHERE id = ?", appointment)[0][0] == paid_now
          and server.sql("SELECT COUNT(*) FROM phone_writes WHERE write_id = 'cross-site-0001'")[0][0] == 0,
          "a form of another site posting to the view changes nothing")
    browser.send("Page.navigate", url=server.base + "/m/")
    browser.wait("document.querySelectorAll('.item').length > 0", "the list again")

    # Logout ends the session and clears what the page kept.
    browser.tap("#logout")
    browser.wait("!document.getElementById('login').hidden", "the sign-in form after logout")
    check(browser.js("localStorage.length") == 0, "logout clears what the page kept")
    check(server.sql("SELECT COUNT(*) FROM phone_sessions WHERE user_id = ?", int(jana["user_id"]))[0][0] == 0,
          "logout ends the session on the server")

    # An administrator picks whose calendar.
    browser.type_into("#name", "admin")
    browser.type_into("#password", server.passwords["admin"])
    browser.tap("#login button[type=submit]")
    browser.wait("!document.getElementById('pick').hidden", "the administrator's choice of calendar")
    browser.js(f"(() => {{ const s = document.getElementById('instructor'); s.value = '{jana['user_id']}';"
               " s.dispatchEvent(new Event('change')); })()")
    browser.wait("Array.from(document.querySelectorAll('.student')).some((e) => e.textContent === "
                 f"{json.dumps(XSS_STUDENT)})", "Jana's calendar for the administrator")
    check(True, "an administrator picks an instructor's calendar")
    browser.tap("#logout")
    browser.wait("!document.getElementById('login').hidden", "the sign-in form after the administrator's logout")

    # Wrong passwords lock the name out, the right one too, as on the desktop.
    name = "Selin Yilmaz"
    for attempt in range(5):
        browser.js("document.getElementById('login-error').textContent = ''")
        browser.type_into("#password", f"falsch-{attempt}")
        browser.type_into("#name", name)
        browser.tap("#login button[type=submit]")
        browser.wait("document.getElementById('login-error').textContent !== ''", "a wrong password's answer")
    browser.js("document.getElementById('login-error').textContent = ''")
    browser.type_into("#password", server.passwords[name])
    browser.tap("#login button[type=submit]")
    browser.wait("document.getElementById('login-error').textContent !== ''", "the locked name's answer")
    check(browser.js("document.getElementById('view').hidden"), "after five wrong passwords the right one waits too")

    browser.drain()
    violations = browser.js("window.__csp")
    logged = [e["params"]["entry"]["text"] for e in browser.events if e["method"] == "Log.entryAdded"
              and ("Content Security Policy" in e["params"]["entry"].get("text", "")
                   or "Trusted Type" in e["params"]["entry"].get("text", ""))]
    check(violations == [] and logged == [], f"no Content Security Policy violation ({violations} {logged})")


def dict_of_event(events, appointment):
    e = next(e for e in events if e["activities_id"] == appointment)
    return {"activities_id": e["activities_id"], "student_id": e["students_id"], "activities_date": e["activities_date"],
            "activities_hour": e["activities_hour"], "activities_time": e["activities_time"],
            "activity_type_id": e["activity_type_id"], "lesson_type_id": e["lesson_type_id"], "user_id": e["user_id"],
            "meeting_place_id": e["meeting_place_id"], "info": e["info"], "activity_payment": e["activity_payment"]}


def main():
    executable, certs, axe = sys.argv[1], sys.argv[2], sys.argv[3]
    if not os.path.exists(axe):
        print(f"not ok - {axe} is missing: run scripts/install-deps", flush=True)
        return 1
    folder = tempfile.mkdtemp(prefix="kelvra-phone-")
    server = browser = None
    try:
        server = Server(executable, certs, folder)
        browser = Browser(folder, spki_hash(os.path.join(certs, "server.crt")))
        with open(axe, encoding="utf-8") as source:
            browser.axe_source = source.read()
        run(server, browser)
        return 0
    except Failure as failure:
        print(f"not ok - {failure}", flush=True)
        return 1
    finally:
        if browser:
            browser.stop()
        if server:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
