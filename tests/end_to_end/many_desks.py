#!/usr/bin/env python3
"""Many desks on the remote control at once, and a fresh client among them.

    many_desks.py PORT SECONDS [PANELS [HALF_OPEN]]

PANELS clients (default 50) each ask for the status four times a second on a
connection they keep open, as open panels do; HALF_OPEN clients (default 20)
each send half a request and wait, opening another when the server closes
theirs. Meanwhile, every two seconds, a fresh client connects and asks for
POST /api/skip/start, then another for /api/skip/end. Prints one line a fresh
request with the seconds it took to be answered ("fresh<TAB>PATH<TAB>STATUS
<TAB>SECONDS"), and at the end the panels' polls answered and failed
("panels<TAB>ANSWERED<TAB>FAILED"). A request not answered within 5 s counts
as failed, its status 0.
"""
import http.client
import socket
import sys
import threading
import time

port = int(sys.argv[1])
seconds = float(sys.argv[2])
panels = int(sys.argv[3]) if len(sys.argv) > 3 else 50
half_open = int(sys.argv[4]) if len(sys.argv) > 4 else 20
end = time.monotonic() + seconds
lock = threading.Lock()
counts = {"answered": 0, "failed": 0}


def poll(connection):
    """Asks for the status on `connection`; its HTTP status, and whether the
    connection may be kept."""
    connection.request("GET", "/api/status")
    response = connection.getresponse()
    response.read()
    return response.status, response.getheader("Connection", "").lower() != "close"


def panel():
    connection = None
    while time.monotonic() < end:
        kept = connection is not None
        try:
            if connection is None:
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            try:
                status, keep = poll(connection)
            except (ConnectionError, http.client.RemoteDisconnected):
                if not kept:
                    raise
                # The server may close a kept connection as the next request
                # goes out (its keep-alive ran out); a browser asks again on
                # a new one, and so does a panel.
                connection.close()
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                status, keep = poll(connection)
            key = "answered" if status == 200 else "failed"
            if status != 200:
                print(f"poll answered {status}", file=sys.stderr, flush=True)
            if not keep:
                connection.close()
                connection = None
        except (OSError, http.client.HTTPException) as error:
            print(f"poll failed: {error!r}", file=sys.stderr, flush=True)
            key = "failed"
            connection = None
        with lock:
            counts[key] += 1
        time.sleep(0.25)


def holder():
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
                connection.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n")
                connection.settimeout(max(end - time.monotonic(), 0.1))
                connection.recv(1)  # until the server gives up on it, or the end
        except OSError:
            time.sleep(0.1)


def fresh(path):
    began = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("POST", path)
        response = connection.getresponse()
        response.read()
        status = response.status
        connection.close()
    except (OSError, http.client.HTTPException):
        status = 0
    return status, time.monotonic() - began


threads = [threading.Thread(target=panel, daemon=True) for _ in range(panels)]
threads += [threading.Thread(target=holder, daemon=True) for _ in range(half_open)]
for thread in threads:
    thread.start()
time.sleep(1.0)  # every panel and holder connected
while time.monotonic() + 2.0 < end:
    for path in ("/api/skip/start", "/api/skip/end"):
        status, took = fresh(path)
        print(f"fresh\t{path}\t{status}\t{took:.3f}", flush=True)
        time.sleep(1.0)
for thread in threads:
    thread.join(timeout=6)
print(f"panels\t{counts['answered']}\t{counts['failed']}", flush=True)
