#!/usr/bin/env python3
"""Drives the remote panel in headless Chromium, as a person at a phone would.

    panel_in_browser.py CHROMIUM URL

Loads the panel at URL, waits until it shows lagorin playing, prints what it
shows, clicks its Skip button with the mouse and waits until it shows the
skip. Exits 1, saying why, when any step does not happen within 10 s.

Chromium is driven over its DevTools protocol on a pipe (file descriptors 3
and 4, one JSON message per NUL-terminated text), which needs no client
library.
"""
import json
import os
import subprocess
import sys
import tempfile
import time


class Browser:
    def __init__(self, chromium):
        self.profile = tempfile.TemporaryDirectory(prefix="lagorin-chromium-", ignore_cleanup_errors=True)
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        # The browser finds its end of each pipe at descriptors 3 and 4, which
        # are kept open through the exec.
        def give_pipes():
            os.dup2(to_browser_read, 3)
            os.dup2(from_browser_write, 4)
        self.process = subprocess.Popen(
            [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--remote-debugging-pipe", "--user-data-dir=" + self.profile.name, "about:blank"],
            preexec_fn=give_pipes, pass_fds=(3, 4),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.next_id = 0
        self.pending = b""
        self.session = None

    # Asked to close, the browser ends its helper processes too; killed, they
    # may still be writing to the profile as it is removed.
    def close(self):
        try:
            self.session = None
            self.send("Browser.close")
        except (OSError, RuntimeError):
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.profile.cleanup()

    def send(self, method, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session and not method.startswith("Target."):
            message["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            answer = self.receive()
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer["result"]

    def receive(self):
        while b"\0" not in self.pending:
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise RuntimeError("Chromium closed its pipe")
            self.pending += chunk
        text, self.pending = self.pending.split(b"\0", 1)
        return json.loads(text)

    def open(self, url):
        target = self.send("Target.createTarget", url=url)["targetId"]
        self.session = self.send("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]

    def value_of(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True)
        return result["result"].get("value")

    def click(self, element_id):
        box = self.value_of(f"JSON.stringify(document.getElementById('{element_id}').getBoundingClientRect())")
        box = json.loads(box)
        x, y = box["x"] + box["width"] / 2, box["y"] + box["height"] / 2
        for kind in ("mousePressed", "mouseReleased"):
            self.send("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)


def text_of(browser, element_id):
    return browser.value_of(f"(document.getElementById('{element_id}') || {{}}).textContent")


def wait_for_state(browser, wanted):
    deadline = time.monotonic() + 10
    state = None
    while time.monotonic() < deadline:
        state = text_of(browser, "state")
        if state == wanted:
            return
        time.sleep(0.1)
    sys.exit(f"the panel showed {state!r}, not {wanted!r}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    browser = Browser(sys.argv[1])
    try:
        browser.open(sys.argv[2])
        wait_for_state(browser, "playing")
        for element in ("input", "output", "delay", "clock"):
            print(f"panel {element}: {text_of(browser, element)}")
        browser.click("skip")
        wait_for_state(browser, "skipping")
        print(f"after the click on Skip the panel shows: {text_of(browser, 'state')}, "
              f"its button reads {text_of(browser, 'skip')}")
    finally:
        browser.close()


if __name__ == "__main__":
    main()
