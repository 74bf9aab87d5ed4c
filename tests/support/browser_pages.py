#!/usr/bin/env python3
"""Opens pages in Debian's headless Chromium, as a desktop and as a phone, and says what they
look like: a screenshot of each, and facts of its layout read from the DOM.

    browser_pages.py SHOTS_FOLDER [--cookie NAME=VALUE] [--click SELECTOR] NAME=URL...

Chromium is driven over its DevTools pipe (file descriptors 3 and 4), so no port is opened.
For every page and width one line goes to standard output: "NAME/WIDTH key=value ...", with
WIDTH "desktop" or "phone"; the screenshot is SHOTS_FOLDER/NAME-WIDTH.png.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

VIEWPORTS = [
    ("desktop", {"width": 1280, "height": 900, "deviceScaleFactor": 1, "mobile": False}),
    ("phone", {"width": 390, "height": 844, "deviceScaleFactor": 2, "mobile": True}),
]

# Counts the policy's refusals from the page's first moment: a stylesheet, an image or a script
# the policy refused would leave the page looking wrong without any error in it.
WATCH = """
window.__refused = [];
document.addEventListener('securitypolicyviolation', function (e) {
  window.__refused.push(e.violatedDirective + ' ' + e.blockedURI);
});
"""

FACTS = """
(async function () {
  await Promise.all(Array.from(document.images).map(function (i) {
    return i.complete ? null : new Promise(function (r) { i.onload = i.onerror = r; });
  }));
  var tiles = Array.from(document.querySelectorAll('.gallery > li'));
  var firstTop = tiles.length ? tiles[0].getBoundingClientRect().top : 0;
  var thumbs = Array.from(document.querySelectorAll('.gallery img'));
  var main = document.querySelector('main');
  var h1 = document.querySelector('h1');
  var sheet = document.styleSheets.length ? document.styleSheets[0] : null;
  var rules = 0;
  try { rules = sheet ? sheet.cssRules.length : 0; } catch (e) { rules = -1; }
  var copy = document.getElementById('copy-link');
  var shot = document.querySelector('.shot img');
  var icon = document.querySelector('link[rel=icon]');
  var password = document.querySelector('input[type=password]');
  var facts = {
    title: document.title.replace(/ /g, '_'),
    rules: rules,
    font: getComputedStyle(document.body).fontFamily.indexOf('serif') >= 0 &&
          getComputedStyle(document.body).fontFamily.indexOf('sans-serif') < 0 ? 'serif' : 'sans',
    viewport: window.innerWidth,
    scrollWidth: document.documentElement.scrollWidth,
    tiles: tiles.length,
    columns: tiles.filter(function (t) {
      return Math.abs(t.getBoundingClientRect().top - firstTop) < 2; }).length,
    tileWidth: tiles.length ? Math.round(tiles[0].getBoundingClientRect().width) : 0,
    thumbs: thumbs.length,
    thumbsLoaded: thumbs.filter(function (i) { return i.naturalWidth > 0; }).length,
    widestThumb: thumbs.reduce(function (w, i) { return Math.max(w, i.naturalWidth); }, 0),
    thumbsFromT: thumbs.filter(function (i) { return i.src.indexOf('/t/') >= 0; }).length,
    bullets: tiles.filter(function (t) {
      return getComputedStyle(t).listStyleType !== 'none'; }).length,
    links: main ? main.querySelectorAll('a[href]').length : 0,
    h1Size: h1 ? Math.round(parseFloat(getComputedStyle(h1).fontSize)) : 0,
    mainWidth: main ? Math.round(main.getBoundingClientRect().width) : 0,
    copyShown: copy && !copy.hidden && copy.getBoundingClientRect().width > 0 ? 1 : 0,
    picture: shot && shot.naturalWidth > 0 ? 1 : 0,
    pictureFits: shot ? (shot.getBoundingClientRect().right <= window.innerWidth + 1 ? 1 : 0) : 0,
    icon: icon ? icon.getAttribute('href').replace(/^.*\\//, '') : '',
    passwordWidth: password ? Math.round(password.getBoundingClientRect().width) : 0,
    refused: window.__refused.length,
  };
  return Object.keys(facts).map(function (k) { return k + '=' + facts[k]; }).join(' ');
})()
"""

CLICK = """
(async function (selector) {
  var b = document.querySelector(selector);
  if (!b) return 'clicked=0';
  b.click();
  await new Promise(function (r) { setTimeout(r, 300); });
  var text = '';
  try { text = await navigator.clipboard.readText(); } catch (e) { text = 'unreadable'; }
  return 'clicked=1 label=' + b.textContent.replace(/ /g, '_') + ' clipboard=' + text;
})
"""


class Browser:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="vantelo-chromium-")
        commands_r, self.commands = os.pipe()
        self.replies, replies_w = os.pipe()
        flags = [
            "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
            "--hide-scrollbars", "--font-render-hinting=none",
        ]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def pipes():
            # The pipes may themselves be 3 and 4: copied out of the way first.
            commands, replies = os.dup(commands_r), os.dup(replies_w)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        self.process = subprocess.Popen(
            ["chromium"] + flags + ["about:blank"], preexec_fn=pipes, close_fds=False,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(commands_r)
        os.close(replies_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.replies)
        shutil.rmtree(self.profile, ignore_errors=True)

    def read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("Chromium did not answer")
            chunk = os.read(self.replies, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium ended")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def send(self, method, params=None, session=None, timeout=30):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            reply = self.read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, session, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method and e.get("sessionId") == session:
                    del self.events[i]
                    return e
            self.events.append(self.read_message(deadline))


def main():
    args = sys.argv[1:]
    shots = args.pop(0)
    cookie = None
    click = None
    pages = []
    while args:
        a = args.pop(0)
        if a == "--cookie":
            cookie = args.pop(0)
        elif a == "--click":
            click = args.pop(0)
        else:
            name, url = a.split("=", 1)
            pages.append((name, url))
    os.makedirs(shots, exist_ok=True)
    browser = Browser()
    try:
        target = browser.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.send("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        browser.send("Page.enable", session=session)
        browser.send("Runtime.enable", session=session)
        browser.send("Page.addScriptToEvaluateOnNewDocument", {"source": WATCH}, session=session)
        for name, url in pages:
            origin = url.split("/", 3)
            origin = origin[0] + "//" + origin[2]
            browser.send("Browser.grantPermissions",
                         {"origin": origin,
                          "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
            if cookie:
                key, value = cookie.split("=", 1)
                browser.send("Network.setCookie",
                             {"name": key, "value": value, "url": origin + "/"}, session=session)
            for width, metrics in VIEWPORTS:
                browser.send("Emulation.setDeviceMetricsOverride", metrics, session=session)
                browser.events.clear()
                browser.send("Page.navigate", {"url": url}, session=session)
                browser.wait_event("Page.loadEventFired", session)
                facts = browser.send("Runtime.evaluate",
                                     {"expression": FACTS, "awaitPromise": True,
                                      "returnByValue": True}, session=session)
                line = facts["result"].get("value", "failed=1")
                if click:
                    # The page must have the focus for the clipboard.
                    browser.send("Page.bringToFront", session=session)
                    clicked = browser.send(
                        "Runtime.evaluate",
                        {"expression": CLICK + "(" + json.dumps(click) + ")",
                         "awaitPromise": True, "returnByValue": True, "userGesture": True},
                        session=session)
                    line += " " + clicked["result"].get("value", "clicked=0")
                shot = browser.send("Page.captureScreenshot",
                                    {"format": "png", "captureBeyondViewport": False},
                                    session=session)
                with open(os.path.join(shots, name + "-" + width + ".png"), "wb") as f:
                    f.write(base64.b64decode(shot["data"]))
                print(name + "/" + width + " " + line, flush=True)
    finally:
        browser.close()


if __name__ == "__main__":
    main()
