#!/usr/bin/env python3
"""Presses through the remote control, each while the sound server is
stopped, as a panel polls the status.

    status_while_pressing.py PORT PRESSES SERVER_PID...

PRESSES times, the sound server's processes are stopped (SIGSTOP), POST
/api/play or /api/stop (in turn) is asked for, the server is resumed, and a
second goes by for the press to take effect. All the while another client
asks for GET /api/status every 10 ms on a connection it keeps open. Prints
one line a request, times in seconds of the monotonic clock:
"action<TAB>PATH<TAB>STATUS<TAB>BEGAN<TAB>ANSWERED" and
"poll<TAB>STATUS<TAB>BEGAN<TAB>ANSWERED". A request not answered within 5 s
has status 0. The server is resumed however the client ends.
"""
import http.client
import os
import signal
import sys
import threading
import time

port = int(sys.argv[1])
presses = int(sys.argv[2])
server_pids = [int(pid) for pid in sys.argv[3:]]
lines = []
lock = threading.Lock()
pressing = threading.Event()


def ask(connection, method, path):
    connection.request(method, path)
    response = connection.getresponse()
    response.read()
    return response.status


def record(line):
    with lock:
        lines.append(line)


def signal_server(number):
    for pid in server_pids:
        os.kill(pid, number)


def press(path):
    began = time.monotonic()
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        status = ask(connection, "POST", path)
        connection.close()
    except (OSError, http.client.HTTPException):
        status = 0
    record(f"action\t{path}\t{status}\t{began:.4f}\t{time.monotonic():.4f}")


def presser():
    try:
        for n in range(presses):
            signal_server(signal.SIGSTOP)
            try:
                time.sleep(0.05)
                press(("/api/play", "/api/stop")[n % 2])
            finally:
                signal_server(signal.SIGCONT)
            time.sleep(1.0)
    finally:
        pressing.set()


def panel():
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    while not pressing.is_set():
        began = time.monotonic()
        try:
            status = ask(connection, "GET", "/api/status")
        except (OSError, http.client.HTTPException):
            status = 0
            connection.close()
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        record(f"poll\t{status}\t{began:.4f}\t{time.monotonic():.4f}")
        time.sleep(0.01)


threads = [threading.Thread(target=presser), threading.Thread(target=panel)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print("\n".join(lines), flush=True)
