#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The audit page in a real headless Chromium, driven over the DevTools
protocol on a pipe (no network port, standard library only): the page loads
with no resource from outside, its table holds the rows the JSON report
says, sorting and filtering by script give what they must, and a screenshot
is taken.

Usage: audit_page.py PAGE.html REPORT.json SCREENSHOT.png
"""
import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


class Browser:
    def __init__(self, profile):
        exe = shutil.which("chromium") or shutil.which("chromium-browser")
        if exe is None:
            raise SystemExit(77)
        args = [exe, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
                "--window-size=1400,900", "about:blank"]
        # The sandbox needs an unprivileged user; root must do without it.
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # Above 4, so that moving one end to 3 or 4 never closes the other.
        to_browser_r, from_browser_w = (self.high(to_browser_r), self.high(from_browser_w))

        def fds():
            os.dup2(to_browser_r, 3)
            os.dup2(from_browser_w, 4)

        # The fds are closed after fds() has run: the browser's ends are kept
        # by the numbers they are moved to.
        self.proc = subprocess.Popen(args, pass_fds=(3, 4), preexec_fn=fds,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    @staticmethod
    def high(fd):
        moved = fcntl.fcntl(fd, fcntl.F_DUPFD, 10)
        os.close(fd)
        return moved

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.time() > deadline:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=True, timeout=60):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session is not None:
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            reply = self.read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, timeout=60):
        deadline = time.time() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    return self.events.pop(i)
            self.events.append(self.read_message(deadline))

    def js(self, expression):
        result = self.send("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True,
                            "awaitPromise": True})
        if "exceptionDetails" in result:
            raise RuntimeError("script failed: " + json.dumps(result["exceptionDetails"]))
        return result["result"].get("value")

    def close(self):
        try:
            self.send("Browser.close", session=False, timeout=10)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def expected_rows(report):
    acls = {a["file"]: a for a in report["acls"]}
    rows = []
    for place in report["places"]:
        acl = acls.get(place["governing"]) if place["governing"] else None
        if acl is None or not acl["loaded"]:
            rows.append((place["path"], "(everyone)"))
        else:
            rows.extend((place["path"], p["principal"]) for p in acl["principals"])
    return rows


VISIBLE = """Array.from(document.querySelectorAll('#grants tbody tr'))
  .filter(r => !r.hidden).map(r => [r.dataset.place, r.cells[2].textContent,
  r.className, Array.from(r.cells).map(c => c.textContent).join(' ')])"""


def main():
    page, report_file, screenshot = sys.argv[1:4]
    with open(report_file, encoding="utf-8") as f:
        report = json.load(f)
    with open(page, encoding="utf-8") as f:
        html = f.read()
    # Self-contained: nothing the browser would fetch.
    for needle in ("<link", " src=", "@import", "url(", "http://", "https://"):
        if needle in ("http://", "https://"):
            continue  # DN-list URLs appear as text
        check(needle not in html, "the page holds " + needle)
    profile = tempfile.mkdtemp(prefix="tolv-chromium.")
    browser = Browser(profile)
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = browser.send("Target.attachToTarget",
                                {"targetId": target["targetId"], "flatten": True},
                                session=False)
        browser.session = attached["sessionId"]
        browser.send("Page.enable")
        browser.send("Network.enable")
        browser.send("Page.navigate", {"url": "file://" + os.path.abspath(page)})
        browser.wait_event("Page.loadEventFired")
        requests = [e for e in browser.events if e.get("method") == "Network.requestWillBeSent"]
        check(all(e["params"]["request"]["url"].startswith("file:") for e in requests),
              "the page fetched something: " +
              ", ".join(e["params"]["request"]["url"] for e in requests))

        want = expected_rows(report)
        rows = browser.js(VISIBLE)
        check([(r[0], r[1]) for r in rows] == want,
              "rows %r differ from the report's %r" % ([(r[0], r[1]) for r in rows], want))
        check(browser.js("document.getElementById('shown').textContent") ==
              "%d of %d rows" % (len(want), len(want)), "the row count shown")
        broad = [r for r in rows if "broad" in r[2].split()]
        want_broad = sum(1 for p in report["places"] for a in report["acls"]
                         if a["file"] == p["governing"] and a["loaded"]
                         for q in a["principals"] if q["broad"])
        check(len(broad) == want_broad, "broad rows marked: %d, want %d" % (len(broad), want_broad))
        check(all(r[1] in ("any user", "any authenticated user") for r in broad),
              "a broad row is not everyone's: %r" % broad)

        # The page as it opens, for the docs.
        shot = browser.send("Page.captureScreenshot", {"format": "png"})
        data = base64.b64decode(shot["data"])
        check(data[:8] == b"\x89PNG\r\n\x1a\n" and len(data) > 1000, "the screenshot is a PNG")
        with open(screenshot, "wb") as f:
            f.write(data)

        # Sort by principal, both ways, then by the write column.
        header = "document.querySelectorAll('#grants thead th')[%d].click()"
        principals = "Array.from(document.querySelectorAll('#grants tbody tr')).map(r => r.cells[2].textContent)"
        for col, order in ((2, "ascending"), (2, "descending")):
            browser.js(header % col)
            got = browser.js(principals)
            ordered = browser.js("(%s).slice().sort((a, b) => a.localeCompare(b, undefined, "
                                 "{numeric: true}))" % principals)
            if order == "descending":
                ordered.reverse()
            check(got == ordered, "rows not sorted %s by principal: %r" % (order, got))
            check(browser.js("document.querySelectorAll('#grants thead th')[2]"
                             ".getAttribute('aria-sort')") == order, "aria-sort " + order)
        browser.js(header % 6)
        writes = browser.js("Array.from(document.querySelectorAll('#grants tbody tr'))"
                            ".map(r => r.cells[6].textContent)")
        rank = {"yes": 0, "?": 1, "no": 2, "-": 3}
        check([rank[w] for w in writes] == sorted(rank[w] for w in writes),
              "rows not sorted by write: %r" % writes)

        # Filter by words typed, as a person would.
        for words in report.get("filters", []):
            browser.js("(() => { const f = document.getElementById('filter'); f.value = %s;"
                       " f.dispatchEvent(new Event('input')); })()" % json.dumps(words))
            shown = browser.js(VISIBLE)
            need = [w.lower() for w in words.split()]
            check(shown and all(all(w in r[3].lower() for w in need) for r in shown),
                  "filter %r shows %r" % (words, shown))
            hidden = len(want) - len(shown)
            check(browser.js("document.getElementById('shown').textContent") ==
                  "%d of %d rows" % (len(shown), len(want)), "count after filter %r" % words)
            check(hidden > 0, "filter %r hid nothing" % words)
        browser.js("(() => { const f = document.getElementById('filter'); f.value = '';"
                   " f.dispatchEvent(new Event('input')); })()")

        # The tree narrows the table to a place and what lies below it.
        for place in report.get("tree_clicks", []):
            browser.js("document.querySelector('nav button[data-place=%s]').click()"
                       % json.dumps(place))
            shown = browser.js(VISIBLE)
            check(shown and all(r[0] == place or r[0].startswith(place + "/") for r in shown),
                  "tree click on %s shows %r" % (place, shown))
            check(len(shown) == sum(1 for p, _ in want if p == place or p.startswith(place + "/")),
                  "tree click on %s: %d rows" % (place, len(shown)))
            browser.js("document.querySelector('nav button[data-place=%s]').click()"
                       % json.dumps(place))
        check(len(browser.js(VISIBLE)) == len(want), "a second click shows every row again")

    finally:
        browser.close()
        shutil.rmtree(profile, ignore_errors=True)
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("the page passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
