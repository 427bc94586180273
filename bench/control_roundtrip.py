#!/usr/bin/env python3
"""Round trip of the control socket's "health" request on an idle and on a busy viewer.

Starts orvik-viewer headless on its built-in simulator twice: idle (the demo layout with the simulator sending
nothing) and busy (the demo layout with every stream running), sends N "health" requests one after the other on one
connection and prints the median and the 99th percentile of the round trip. The bound beside them is the round trip
of one line through a Unix socket to an echo thread in this process (the same client code, no viewer).

    python3 bench/control_roundtrip.py [--viewer build/apps/viewer/orvik-viewer] [--count 2000]
"""

import argparse
import json
import os
import pathlib
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "python"))

from orvikview.control import Viewer  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def time_requests(call, count, warmup=50):
    for _ in range(warmup):
        call()
    times = []
    for _ in range(count):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1000.0)
    return statistics.median(times), percentile(times, 99)


def echo_bound(folder, count):
    """Round trip of a request line to an echo thread that answers with a line of the size of a health reply."""
    path = os.path.join(folder, "echo.sock")
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    answer = json.dumps({"id": 0, "ok": True, "result": {"channels": [{"words": 123456789}] * 7}}).encode() + b"\n"

    def serve():
        conn, _ = server.accept()
        buffer = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                return
            buffer += chunk
            while b"\n" in buffer:
                _, _, buffer = buffer.partition(b"\n")
                conn.sendall(answer)

    threading.Thread(target=serve, daemon=True).start()
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.connect(path)
    reader = client.makefile("rb")

    def call():
        client.sendall(b'{"id": 1, "op": "health"}\n')
        json.loads(reader.readline())

    result = time_requests(call, count)
    client.close()
    return result


def run_viewer(viewer, folder, extra, count):
    sock = os.path.join(folder, "v.sock")
    args = [viewer, "--offscreen", "--control", sock, "--settings", os.path.join(folder, "settings.ini"),
            "--snapshot-dir", os.path.join(folder, "snaps")] + extra
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    try:
        for line in proc.stdout:
            if line.startswith("Control socket: "):
                break
        else:
            raise SystemExit("the viewer ended without a control socket")
        threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
        with Viewer(sock) as v:
            time.sleep(2.0)  # let the streams run up to speed (or stay quiet)
            frames = sum(c["frames"] for c in v.health()["channels"])
            result = time_requests(v.health, count)
            frames = sum(c["frames"] for c in v.health()["channels"]) - frames
            v.quit()
        proc.wait(timeout=60)
        return result + (frames,)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--viewer", default=str(ROOT / "build" / "apps" / "viewer" / "orvik-viewer"))
    parser.add_argument("--count", type=int, default=2000)
    options = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        bound = echo_bound(folder, options.count)
        print("%-34s median %7.3f ms   p99 %7.3f ms" % ("bound: echo thread, same client", *bound))
        for label, extra in (("idle viewer (simulator silent)", ["--sim-stall", "0:100000"]),
                             ("busy viewer (demo layout running)", [])):
            sub = os.path.join(folder, label.split()[0])
            os.mkdir(sub)
            median, p99, frames = run_viewer(options.viewer, sub, extra, options.count)
            print("%-34s median %7.3f ms   p99 %7.3f ms   (%.1f x the bound; %d frames arrived meanwhile)"
                  % (label, median, p99, median / bound[0], frames))


if __name__ == "__main__":
    main()
