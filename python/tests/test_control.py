"""Drives the headless viewer (program $ORVIK_VIEWER, on its built-in simulator and demo layout) through its control
socket: every operation, the events, the socket's file rules and hostile clients."""

import json
import os
import pathlib
import queue
import shutil
import socket
import stat
import subprocess
import sys
import threading
import time

import pytest

import orvikview as ov
from orvikview.control import ControlError, Viewer, main as control_main

VIEWER = os.environ.get("ORVIK_VIEWER", "")
pytestmark = pytest.mark.skipif(not os.path.isfile(VIEWER), reason="ORVIK_VIEWER does not name orvik-viewer")

START_S = 60


class Running:
    """A viewer process; its standard output is collected line by line, its standard error goes to a file."""

    def __init__(self, folder, *extra, control="v.sock", env=None):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        args = [VIEWER, "--offscreen", "--settings", str(self.folder / "settings.ini"),
                "--snapshot-dir", str(self.folder / "snaps")]
        self.socket = None
        if control is not None:
            self.socket = control if control == "off" else str(self.folder / control)
            args += ["--control", self.socket]
        self.stderr_file = open(self.folder / "stderr.txt", "w")
        full_env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        full_env.update(env or {})
        self.proc = subprocess.Popen(args + list(extra), stdout=subprocess.PIPE, stderr=self.stderr_file,
                                     text=True, cwd=str(self.folder), env=full_env)
        self.lines = queue.Queue()
        self.stdout = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_line(self, prefix, timeout=START_S):
        """The first output line starting with `prefix` (None when the program ended without one)."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no %r line within %g s; output so far: %s" % (prefix, timeout, self.stdout))
            if line is None:
                return None
            self.stdout.append(line)
            if line.startswith(prefix):
                return line

    def control_path(self):
        line = self.wait_line("Control socket: ")
        assert line, "the viewer ended without a control socket: %s" % self.stderr()
        return line[len("Control socket: "):]

    def stderr(self):
        self.stderr_file.flush()
        return (self.folder / "stderr.txt").read_text()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr_file.close()


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    """One viewer for the tests that leave its layout and server as they are."""
    running = Running(tmp_path_factory.mktemp("demo"))
    running.path = running.control_path()
    yield running
    running.stop()


@pytest.fixture
def fresh(tmp_path):
    """A viewer of its own, for tests that change its layout or server or end it."""
    running = Running(tmp_path / "viewer")
    running.path = running.control_path()
    yield running
    running.stop()


def raw_client(path, timeout=30):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    return s


def read_json_line(s, buffer=b""):
    while b"\n" not in buffer:
        chunk = s.recv(65536)
        if not chunk:
            raise EOFError("closed")
        buffer += chunk
    line, _, rest = buffer.partition(b"\n")
    return json.loads(line), rest


def raw_request(s, text):
    s.sendall(text if isinstance(text, bytes) else text.encode())
    while True:
        reply, _ = read_json_line(s)
        if "event" not in reply:
            return reply


def test_version_pages_and_health(demo):
    with Viewer(demo.path) as v:
        version = v.version()
        assert version["program"] == "orvik-viewer" and version["protocol"] == 1 and version["version"]
        pages = v.pages()
        names = [p["name"] for p in pages]
        assert "Scan" in names and "Recorder" in names
        scan = pages[names.index("Scan")]
        assert scan["channel"] == 0
        assert scan["chain"][0] == {"type": "Frame Display", "name": "DemoScan", "options": []}
        v.subscribe("frame")
        v.wait_event("frame")
        health = v.health()
        assert health["connected"] is True
        channels = {c["channel"]: c for c in health["channels"]}
        assert channels[0]["name"] and channels[0]["state"] in ("live", "stale", "no data")
        for key in ("words", "blocks", "frames", "gaps", "wordsMissed", "stale", "wordsPerSecond",
                    "framesPerSecond", "msSinceLastBlock"):
            assert key in channels[0], key
        assert sum(c["words"] for c in channels.values()) > 0


def test_store_after_a_frame_gives_whole_files_and_an_event(demo):
    with Viewer(demo.path) as v, Viewer(demo.path) as listener:
        listener.subscribe("stored")
        v.subscribe("frame")
        v.wait_event("frame", timeout=30, match=lambda e: "Scan" in e["pages"])
        files = v.store(page="Scan")
        assert files and all(os.path.isabs(f) and os.path.isfile(f) for f in files)
        bcrf = [f for f in files if f.endswith(".bcrf")]
        assert bcrf, files
        frame, meta = ov.read_bcrf(bcrf[0])
        assert frame.size > 0
        event = listener.wait_event("stored")
        assert event["page"] == "Scan" and event["ok"] is True and event["files"] == files
        # Every page at once.
        everything = v.store()
        assert len(everything) > len(files)
        with pytest.raises(ControlError, match='no page "Nowhere"'):
            v.store(page="Nowhere")


def test_set_option_applies_and_names_what_is_unknown(demo):
    with Viewer(demo.path) as v:
        result = v.set_option("Signal", "DemoSignal", "selectpointyindex", 1)
        assert result["value"] == "1"
        chain = {p["name"]: p for p in v.pages()}["Signal"]["chain"]
        assert ["selectpointyindex", "1"] in chain[0]["options"]
        cases = [
            (dict(page="Nowhere", plugin="DemoSignal", key="k", value=1), 'no page "Nowhere"'),
            (dict(page="Signal", plugin="Ghost", key="k", value=1), 'no plug-in "Ghost" on page "Signal"'),
            (dict(page="Signal", plugin="DemoSignal", key="k", value={"a": 1}), '"value": expected a string'),
            (dict(page="Signal", plugin="DemoSignal", key=3, value=1), '"key": expected a string, found a number'),
            (dict(page="Signal", plugin="DemoSignal", value=1), '"key" is missing'),
        ]
        for args, message in cases:
            with pytest.raises(ControlError, match=message):
                v.request("set-option", **args)


def test_record_starts_and_stops_the_disc_writer(demo, tmp_path):
    target = tmp_path / "run.bin"
    with Viewer(demo.path) as v:
        started = v.record("Recorder", file=str(target), format="binary")
        assert started == {"plugin": "DemoRecorder", "file": str(target), "format": "binary", "writing": True}
        v.subscribe("frame")
        for _ in range(3):
            v.wait_event("frame", match=lambda e: "Recorder" in e["pages"])
        stopped = v.record("Recorder", on=False)
        assert stopped["writing"] is False and stopped["file"] == str(target)
        recording = ov.read_recording(str(target))
        assert recording.blocks()
        for args, message in [(dict(page="Recorder", format="morse"), '"format": "morse" is none of'),
                              (dict(page="Scan"), 'page "Scan" has no "Disc Writer"'),
                              (dict(page="Recorder", plugin="DemoSyncRecorder"), 'is not a "Disc Writer"'),
                              (dict(page="Recorder", on="yes"), '"on": expected a boolean')]:
            with pytest.raises(ControlError, match=message):
                v.request("record", **args)
        with pytest.raises(ControlError, match="Error opening output file"):
            v.record("Recorder", file=str(tmp_path / "no" / "such" / "folder.bin"))


def test_screenshot_is_a_png(demo, tmp_path):
    with Viewer(demo.path) as v:
        path = v.screenshot(str(tmp_path / "shot.png"))
        assert path == str(tmp_path / "shot.png")
        assert pathlib.Path(path).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
        with pytest.raises(ControlError, match="Could not write the screenshot"):
            v.screenshot(str(tmp_path / "missing" / "shot.png"))


def test_load_layout_replaces_pages_or_reports_the_fault(fresh, tmp_path):
    layout = {"channels": {"count": 7},
              "pages": [{"name": "Only", "channel": 1, "chain": [{"type": "Line Display 2", "name": "OnlyPlot"}]}]}
    with Viewer(fresh.path) as v:
        before = [p["name"] for p in v.pages()]
        with pytest.raises(ControlError, match=r"<layout of the request>: pages\[0\]\.chain\[0\]\.type: unknown"):
            v.load_layout(layout={"channels": {"count": 7},
                                  "pages": [{"name": "Bad", "chain": [{"type": "No Such Type"}]}]})
        with pytest.raises(ControlError, match="missing.json"):
            v.load_layout(path=str(tmp_path / "missing.json"))
        assert [p["name"] for p in v.pages()] == before
        pages = v.load_layout(layout=layout)
        assert [p["name"] for p in pages] == ["Only"]
        file = tmp_path / "layout.json"
        layout["pages"][0]["name"] = "FromFile"
        file.write_text(json.dumps(layout))
        assert [p["name"] for p in v.load_layout(path=str(file))] == ["FromFile"]
        v.subscribe("frame")
        v.wait_event("frame", match=lambda e: "FromFile" in e["pages"])


def test_a_failed_store_is_an_error_naming_the_file(fresh):
    snaps = fresh.folder / "snaps"
    with Viewer(fresh.path) as v:
        v.subscribe("frame", "stored")
        v.wait_event("frame", match=lambda e: "Scan" in e["pages"])
        shutil.rmtree(snaps)
        snaps.write_text("a file where the snapshot folder was")
        with pytest.raises(ControlError) as e:
            v.store(page="Scan")
        assert str(snaps) in str(e.value)
        event = v.wait_event("stored")
        assert event["ok"] is False and event["files"] == [] and str(snaps) in event["error"]


def test_disconnect_and_connect_report_connection_events(fresh):
    port = int(fresh.stdout[0].rsplit(":", 1)[1]) if fresh.stdout[0].startswith("Built-in simulator") else None
    assert port, fresh.stdout
    with Viewer(fresh.path) as v:
        v.subscribe("connection", "frame")
        v.wait_event("frame")
        v.disconnect()
        assert v.wait_event("connection")["connected"] is False
        v.connect("127.0.0.1", port)
        event = v.wait_event("connection")
        assert event == {"event": "connection", "connected": True, "host": "127.0.0.1", "port": port}
        for args, message in [(dict(host="127.0.0.1", port=0), '"port": expected a whole number from 1 to 65535'),
                              (dict(host="127.0.0.1", port="80"), '"port": expected a whole number'),
                              (dict(port=80), '"host" is missing')]:
            with pytest.raises(ControlError, match=message):
                v.request("connect", **args)


def test_stalled_events_follow_a_stall(tmp_path):
    running = Running(tmp_path, "--sim-stall", "3:3")
    try:
        with Viewer(running.control_path()) as v:
            v.subscribe("stalled")
            stalled = v.wait_event("stalled", timeout=30, match=lambda e: e["stalled"])
            assert stalled["channel"] >= 0 and stalled["msSinceLastBlock"] > 0
            back = v.wait_event("stalled", timeout=30, match=lambda e: not e["stalled"])
            assert back["channel"] >= 0
            with pytest.raises(ControlError, match='unknown event "sneeze"'):
                v.subscribe("frame", "sneeze")
    finally:
        running.stop()


def test_quit_stores_and_ends_in_order(tmp_path):
    running = Running(tmp_path, "--store-on-exit")
    path = running.control_path()
    with Viewer(path) as v:
        v.subscribe("frame")
        v.wait_event("frame", match=lambda e: "Scan" in e["pages"])
        assert v.quit() == {"quitting": True}
    assert running.proc.wait(timeout=60) == 0
    running.wait_line("Settings kept in")
    assert any(line.startswith("Snapshot files written to") for line in running.stdout)
    assert not os.path.exists(path)
    running.stop()


def test_socket_place_modes_and_refusals(tmp_path, monkeypatch):
    runtime = tmp_path / "runtime"
    runtime.mkdir()
    monkeypatch.setenv("XDG_RUNTIME_DIR", str(runtime))
    # The socket of a viewer that ended without removing it goes when the next one starts.
    (runtime / "orvik-viewer").mkdir(mode=0o755)
    dead = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    dead.bind(str(runtime / "orvik-viewer" / "2147483646.sock"))
    dead.close()
    first = Running(tmp_path / "a", control=None, env={"XDG_RUNTIME_DIR": str(runtime)})
    try:
        path = first.control_path()
        assert not (runtime / "orvik-viewer" / "2147483646.sock").exists()
        assert path == str(runtime / "orvik-viewer" / ("%d.sock" % first.proc.pid))
        assert stat.S_IMODE(os.stat(runtime / "orvik-viewer").st_mode) == 0o700
        assert stat.S_IMODE(os.lstat(path).st_mode) == 0o600
        # The only running viewer is found without a path; a stale socket beside it does not count.
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(str(runtime / "orvik-viewer" / "1.sock"))
        stale.close()
        with Viewer() as v:
            assert v.path == path and v.version()["protocol"] == 1
        # A second viewer on the same socket is refused with a clear error; the first one stays.
        second = Running(tmp_path / "b", control=path)
        assert second.proc.wait(timeout=START_S) == 2
        assert "another viewer is listening there" in second.stderr() and path in second.stderr()
        second.stop()
        with Viewer() as v:
            v.version()
        # Two running viewers: the client names them.
        third = Running(tmp_path / "c", control=None, env={"XDG_RUNTIME_DIR": str(runtime)})
        try:
            third_path = third.control_path()
            with pytest.raises(ControlError, match="2 viewers are running") as e:
                Viewer()
            assert path in str(e.value) and third_path in str(e.value)
        finally:
            third.stop()
    finally:
        first.stop()
    assert not os.path.exists(path)
    with pytest.raises(ControlError, match="no running orvik-viewer found"):
        Viewer()

    # A stale socket at the path is replaced; a file that is not a socket is left alone.
    stale_path = tmp_path / "d" / "v.sock"
    stale_path.parent.mkdir()
    stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    stale.bind(str(stale_path))
    stale.close()
    replaced = Running(tmp_path / "d")
    try:
        assert replaced.control_path() == str(stale_path)
        with Viewer(str(stale_path)) as v:
            v.version()
    finally:
        replaced.stop()
    plain = tmp_path / "e" / "v.sock"
    plain.parent.mkdir()
    plain.write_text("keep me")
    refused = Running(tmp_path / "e")
    assert refused.proc.wait(timeout=START_S) == 2
    assert "not a socket" in refused.stderr() and plain.read_text() == "keep me"
    refused.stop()

    # Without XDG_RUNTIME_DIR a private folder in the temporary directory; "off" listens nowhere.
    temp = tmp_path / "temp"
    temp.mkdir()
    env = {"TMPDIR": str(temp), "XDG_RUNTIME_DIR": ""}
    fallback = Running(tmp_path / "f", control=None, env=env)
    try:
        path = fallback.control_path()
        folder = temp / ("orvik-viewer-%d" % os.getuid())
        assert path == str(folder / ("%d.sock" % fallback.proc.pid))
        assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    finally:
        fallback.stop()
    off = Running(tmp_path / "g", "--run-for", "0.5", control="off", env=env)
    assert off.proc.wait(timeout=START_S) == 0
    assert off.wait_line("Control socket") is None
    off.stop()


def test_hostile_clients_are_answered_or_dropped_alone(demo):
    silent = raw_client(demo.path)
    s = raw_client(demo.path)
    cases = [
        (b'{"id": 1, "op": \n', "malformed JSON"),
        (b'[1, 2]\n', "a request is a JSON object"),
        (b'{"id": 2}\n', '"op" is missing'),
        (b'{"id": 3, "op": 7}\n', '"op": expected a string'),
        (b'{"id": 4, "op": "fly"}\n', 'unknown op "fly"'),
        (b'{"id": 5, "op": "store", "page": 12}\n', '"page": expected a string, found a number'),
        (b'{"id": 6, "op": "screenshot"}\n', '"path" is missing'),
        (b'{"id": 7, "op": "subscribe", "events": "frame"}\n', '"events": expected an array'),
        (b'{"id": 8, "op": "load-layout", "layout": [1]}\n', '"layout": expected an object, found an array'),
        (b'\xff\xfe{"op"\n', "malformed JSON"),
    ]
    for line, message in cases:
        reply = raw_request(s, line)
        assert reply["ok"] is False and message in reply["error"], (line, reply)
    assert raw_request(s, b'{"id": "same", "op": "version"}\r\n') ["id"] == "same"

    # A line over 1 MiB: an error reply, then the client is closed; the others go on.
    big = raw_client(demo.path)
    try:
        big.sendall(b'{"op": "version", "pad": "' + b"x" * (1 << 20) + b'"}\n')
    except (BrokenPipeError, ConnectionResetError):
        pass
    reply, rest = read_json_line(big)
    assert reply["ok"] is False and "longer than 1048576 bytes" in reply["error"]
    with pytest.raises(EOFError):
        read_json_line(big, rest)
    big.close()

    # A client that stops reading: its output is bounded, it is dropped; the others are served meanwhile.
    stuck = raw_client(demo.path, timeout=5)
    stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    request = b'{"op": "pages"}\n' * 200
    deadline = time.monotonic() + 120
    dropped = False
    while time.monotonic() < deadline and not dropped:
        try:
            stuck.sendall(request)
        except (BrokenPipeError, ConnectionResetError):
            dropped = True
        except socket.timeout:
            pass  # the viewer reads no further while the client's replies wait: still not dropped
        assert raw_request(s, b'{"id": 9, "op": "health"}\n')["ok"] is True
    assert dropped, "a client that never reads was not dropped"
    stuck.close()

    # A hundred clients at once, each served.
    clients = [raw_client(demo.path) for _ in range(100)]
    for i, c in enumerate(clients):
        c.sendall(b'{"id": %d, "op": "version"}\n' % i)
    for i, c in enumerate(clients):
        reply, _ = read_json_line(c)
        assert reply["id"] == i and reply["ok"] is True
        c.close()

    # The viewer still shows data, and the silent client is closed after its grace time with a word why.
    frames = sum(c["frames"] for c in json.loads(json.dumps(raw_request(s, b'{"op":"health"}\n')))["result"]["channels"])
    with Viewer(demo.path) as v:
        v.subscribe("frame")
        v.wait_event("frame")
        assert sum(c["frames"] for c in v.health()["channels"]) > frames
    silent.settimeout(30)
    reply, rest = read_json_line(silent)
    assert reply["ok"] is False and "no request within" in reply["error"]
    silent.close()
    s.close()


def test_command_line_runs_one_operation(demo, capsys, tmp_path):
    assert control_main(["--socket", demo.path, "version"]) == 0
    assert json.loads(capsys.readouterr().out)["protocol"] == 1
    assert control_main(["--socket", demo.path, "store", "page=Nowhere"]) == 1
    assert 'no page "Nowhere"' in capsys.readouterr().err
    shot = tmp_path / "cli.png"
    assert control_main(["--socket", demo.path, "screenshot", "path=%s" % shot]) == 0
    assert shot.is_file()
    assert control_main(["--socket", str(tmp_path / "none.sock"), "version"]) == 1
    assert "cannot connect to the viewer" in capsys.readouterr().err


def test_readme_experiment_runs_as_written(tmp_path):
    readme = (pathlib.Path(__file__).resolve().parent.parent / "README.md").read_text()
    section = readme[readme.index("## Driving a running viewer"):]
    script = section[section.index("```python\n") + len("```python\n"):]
    script = script[:script.index("```")]
    (tmp_path / "experiment.py").write_text(script)
    runtime = tmp_path / "runtime"
    runtime.mkdir()
    env = {"XDG_RUNTIME_DIR": str(runtime)}
    running = Running(tmp_path / "viewer", control=None, env=env)
    try:
        running.control_path()
        python_path = str(pathlib.Path(__file__).resolve().parent.parent)
        done = subprocess.run([sys.executable, str(tmp_path / "experiment.py")], capture_output=True, text=True,
                              timeout=300, cwd=str(tmp_path),
                              env=dict(os.environ, PYTHONPATH=python_path, **env))
        assert done.returncode == 0, done.stderr
        lines = done.stdout.splitlines()
        assert [line.split(":")[0] for line in lines] == ["RangeXEndHz=50", "RangeXEndHz=100", "RangeXEndHz=200"]
        assert all("rms" in line and ".bcrf" in line for line in lines)
    finally:
        running.stop()
