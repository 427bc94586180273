"""Drive a running ``orvik-viewer`` from a script through its control socket.

The viewer listens on a Unix domain socket (``--control PATH``; by default
``$XDG_RUNTIME_DIR/orvik-viewer/<pid>.sock``) for one JSON request per line and answers each with one JSON line.
:class:`Viewer` wraps that: one method per operation, returning the result or raising :class:`ControlError` with
the viewer's text, and :meth:`Viewer.events` to iterate over the events subscribed to.

From a shell::

    python3 -m orvikview.control [--socket PATH] OP [KEY=VALUE ...]

runs one operation and prints its result as JSON (``subscribe`` prints the events until interrupted).
"""

import argparse
import collections
import json
import os
import socket
import sys
import tempfile
import time

__all__ = ["ControlError", "Viewer", "running_viewers", "socket_folder", "main"]

#: The protocol version this client speaks (the viewer's "version" reports its own).
PROTOCOL = 1

EVENTS = ("frame", "stored", "stalled", "connection")

#: Events that arrive while waiting for a reply are kept for :meth:`Viewer.events`, the latest ones up to this many.
EVENTS_KEPT = 10000


class ControlError(Exception):
    """An operation failed (the message is the viewer's), or the viewer could not be reached."""


def socket_folder():
    """The folder of the viewers' default sockets: ``$XDG_RUNTIME_DIR/orvik-viewer``, or, when the variable is
    unset, ``orvik-viewer-<uid>`` in the temporary directory."""
    runtime = os.environ.get("XDG_RUNTIME_DIR")
    if runtime:
        return os.path.join(runtime, "orvik-viewer")
    return os.path.join(tempfile.gettempdir(), "orvik-viewer-%d" % os.getuid())


def _alive(path):
    probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    probe.settimeout(2.0)
    try:
        probe.connect(path)
        return True
    except OSError:
        return False
    finally:
        probe.close()


def running_viewers(folder=None):
    """The default sockets of this user's running viewers (sockets of viewers that have ended are left out)."""
    folder = folder or socket_folder()
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".sock"))
    except OSError:
        return []
    return [p for p in (os.path.join(folder, n) for n in names) if _alive(p)]


def _only_viewer():
    found = running_viewers()
    if len(found) == 1:
        return found[0]
    if not found:
        raise ControlError("no running orvik-viewer found (no live socket in %s); start one or give the socket's "
                           "path" % socket_folder())
    raise ControlError("%d viewers are running; choose one by its socket: %s" % (len(found), ", ".join(found)))


class Viewer:
    """A connection to a running viewer.

    ``path`` is the viewer's control socket; without it, the only running viewer of this user is used (a
    :class:`ControlError` lists the sockets when there are several, or says where it looked when there is none).
    ``timeout`` bounds the wait for one reply, in seconds. Use it as a context manager, or call :meth:`close`.
    """

    def __init__(self, path=None, timeout=120.0):
        self.path = os.path.abspath(path) if path else _only_viewer()
        self.timeout = timeout
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.settimeout(timeout)
        try:
            self._sock.connect(self.path)
        except OSError as e:
            self._sock.close()
            raise ControlError("cannot connect to the viewer at %s: %s" % (self.path, e.strerror or e)) from None
        self._buffer = b""
        self._events = collections.deque(maxlen=EVENTS_KEPT)
        self._next_id = 1

    # -- plumbing ---------------------------------------------------------------------------------------------------

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read_line(self, timeout):
        while b"\n" not in self._buffer:
            self._sock.settimeout(timeout)
            try:
                chunk = self._sock.recv(1 << 16)
            except socket.timeout:
                raise TimeoutError("no answer from the viewer at %s within %g s" % (self.path, timeout)) from None
            except OSError as e:
                raise ControlError("the connection to the viewer at %s broke: %s" % (self.path, e)) from None
            if not chunk:
                raise ControlError("the viewer at %s closed the connection" % self.path)
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return json.loads(line.decode("utf-8"))

    def request(self, op, **args):
        """Sends one request and returns its result; raises :class:`ControlError` with the viewer's text when it
        fails. Events that arrive meanwhile are kept for :meth:`events`."""
        ident = self._next_id
        self._next_id += 1
        message = dict(args, id=ident, op=op)
        try:
            self._sock.sendall((json.dumps(message) + "\n").encode("utf-8"))
        except OSError as e:
            raise ControlError("cannot send to the viewer at %s: %s" % (self.path, e)) from None
        deadline = time.monotonic() + self.timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise ControlError("no reply to %r from the viewer at %s within %g s" % (op, self.path, self.timeout))
            try:
                reply = self._read_line(left)
            except TimeoutError as e:
                raise ControlError(str(e)) from None
            if "event" in reply:
                self._events.append(reply)
            elif reply.get("id") == ident:
                if reply.get("ok"):
                    return reply.get("result")
                raise ControlError(reply.get("error", "the viewer refused %r" % op))
            # A reply without our id answers something the viewer could not read as a request.
            elif not reply.get("ok", True) and reply.get("id") is None:
                raise ControlError(reply.get("error", "the viewer refused the request"))

    def _next_event(self, timeout):
        """The next event, or None when none arrives within ``timeout`` seconds (None: wait for ever)."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while not self._events:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return None
            try:
                message = self._read_line(left)
            except TimeoutError:
                return None
            if "event" in message:
                self._events.append(message)
        return self._events.popleft()

    def events(self, timeout=None):
        """Iterates over the subscribed events (dicts with "event" and its fields) as they arrive. With a
        ``timeout`` in seconds the iteration ends when none arrives for that long; without one it waits for ever."""
        while True:
            event = self._next_event(timeout)
            if event is None:
                return
            yield event

    def wait_event(self, name, timeout=30.0, match=None):
        """The next event ``name`` (for which ``match(event)`` is true, if given); :class:`ControlError` when none
        comes within ``timeout`` seconds."""
        deadline = time.monotonic() + timeout
        while True:
            event = self._next_event(max(0.0, deadline - time.monotonic()))
            if event is None:
                raise ControlError("no %r event within %g s" % (name, timeout))
            if event["event"] == name and (match is None or match(event)):
                return event

    # -- the operations -----------------------------------------------------------------------------------------------

    def version(self):
        """``{"program", "version", "protocol"}``."""
        return self.request("version")

    def pages(self):
        """Every page: ``{"name", "channel", "chain": [{"type", "name", "options": [[key, value], ...]}]}``."""
        return self.request("pages")

    def health(self):
        """``{"receiving", "connected", "channels": [...]}``, one entry per subscribed channel with what the
        Streams view shows (state, stale, words, wordsPerSecond, blocks, frames, framesPerSecond,
        msSinceLastBlock, gaps, wordsMissed, stored, replays)."""
        return self.request("health")

    def store(self, page=None):
        """Stores snapshots now (of one page, or of every page) and returns the paths of the files once they are
        whole."""
        args = {} if page is None else {"page": page}
        return self.request("store", **args)["files"]

    def set_option(self, page, plugin, key, value):
        """Applies an option to a plug-in as a layout option would be."""
        return self.request("set-option", page=page, plugin=plugin, key=key, value=value)

    def record(self, page, file=None, format=None, on=True, plugin=None):
        """Starts (``on=True``) or stops a disc writer of ``page`` (the first one, or ``plugin``); ``file`` and
        ``format`` ("decimal", "hex", "binary", "debug") are set first. Returns ``{"plugin", "file", "format",
        "writing"}``."""
        args = {"page": page, "on": bool(on)}
        if plugin is not None:
            args["plugin"] = plugin
        if file is not None:
            args["file"] = os.path.abspath(file)
        if format is not None:
            args["format"] = format
        return self.request("record", **args)

    def load_layout(self, path=None, layout=None):
        """Replaces the pages with a layout file's (``path``) or a layout given as a dict; returns the new pages."""
        if (path is None) == (layout is None):
            raise ValueError("give either path or layout")
        if path is not None:
            return self.request("load-layout", path=os.path.abspath(path))["pages"]
        return self.request("load-layout", layout=layout)["pages"]

    def screenshot(self, path):
        """Saves the window as a PNG file; returns its absolute path."""
        return self.request("screenshot", path=os.path.abspath(path))["path"]

    def connect(self, host, port):
        """Moves the viewer to the server at host:port (the "connection" event tells when it is up)."""
        return self.request("connect", host=host, port=int(port))

    def disconnect(self):
        """Stops the data and leaves the server."""
        return self.request("disconnect")

    def subscribe(self, *events):
        """Chooses the events this connection gets (any of "frame", "stored", "stalled", "connection"; none ends
        them)."""
        return self.request("subscribe", events=list(events))["events"]

    def quit(self, wait=True):
        """Quits the viewer in order (stop telegram, stores on exit). With ``wait`` returns when the viewer has
        closed its end."""
        result = self.request("quit")
        if wait:
            try:
                while True:
                    self._read_line(self.timeout)
            except (ControlError, TimeoutError):
                pass
        return result


def _value(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m orvikview.control",
        description="Run one operation on a running orvik-viewer and print its result as JSON.",
        epilog="Arguments are KEY=VALUE; a VALUE that reads as JSON is taken as such (numbers, true, objects), "
        "anything else as a string. Examples: health; store page=Scan; set-option page=Signal plugin=DemoSignal "
        "key=selectpointyindex value=0; record page=Recorder file=run.bin format=binary; "
        "subscribe events=frame,stalled")
    parser.add_argument("--socket", help="the viewer's control socket (default: the only running viewer)")
    parser.add_argument("op", help="the operation: " + ", ".join(
        ["version", "pages", "health", "store", "set-option", "record", "load-layout", "screenshot", "connect",
         "disconnect", "subscribe", "quit"]))
    parser.add_argument("args", nargs="*", metavar="KEY=VALUE")
    options = parser.parse_args(argv)
    args = {}
    for item in options.args:
        key, sep, text = item.partition("=")
        if not sep or not key:
            parser.error("expected KEY=VALUE, found %r" % item)
        args[key] = _value(text)
    if options.op == "subscribe" and isinstance(args.get("events"), str):
        args["events"] = [e for e in args["events"].split(",") if e]
    for key in ("file", "path"):
        if isinstance(args.get(key), str):
            args[key] = os.path.abspath(args[key])
    try:
        with Viewer(options.socket) as viewer:
            result = viewer.request(options.op, **args)
            print(json.dumps(result, indent=2, ensure_ascii=False))
            if options.op == "subscribe":
                sys.stdout.flush()
                for event in viewer.events():
                    print(json.dumps(event, ensure_ascii=False), flush=True)
    except ControlError as e:
        print("error: %s" % e, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        return 0
    return 0


if __name__ == "__main__":
    sys.exit(main())
