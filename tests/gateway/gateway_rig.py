"""The gateway under test: kaltry-sim on a pseudo-terminal (one line, three
stations, every frame logged), `kaltry gateway` in a process of its own on
that line, and what both logged. Every wait is bounded."""

import json
import os
import re
import signal
import socket
import struct
import subprocess
import tempfile
import time

KALTRY = os.environ["KALTRY_PROGRAM"]
SIMULATOR = os.environ["KALTRY_SIM_PROGRAM"]
MBPOLL = os.environ.get("KALTRY_MBPOLL", "mbpoll")

# The map every test starts from: three stations, unit n = station n.
BASE_MAP = """
[gateway]
listen = "127.0.0.1:502"
response_timeout_ms = {timeout}
retries = 1
diagnostics = 9000
down_retry_ms = {down_retry}
down_retry_max_ms = 2000
client_idle_ms = 60000
{gateway_keys}

[lines.main]
device = "/dev/null"
baud = 115200

[[units]]
id = 1
line = "main"
station = 1

[[units]]
id = 2
line = "main"
station = 2

[[units]]
id = 3
line = "main"
station = 3

[polls.fast]
period_ms = 200
max_age_ms = 400

[polls.slow]
period_ms = 500
max_age_ms = 1500
"""

FRAME = re.compile(r"^line 0 \+([0-9.]+) ms <STX>([0-9A-F]{2})010(\w{3})(.*?)<ETX><CR> -> (.*)$")


def pattern_word(station, n):
    """What kaltry-sim --pattern holds in D n of a station."""
    return (n + 0x100 * station) & 0xFFFF


def pattern_bit(n):
    return 1 if n % 3 == 0 else 0


def wait_until(predicate, timeout, step=0.02):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class Rig:
    def __init__(self, blocks, sim_options=(), timeout_ms=300, down_retry_ms=300, gateway_keys=""):
        self.dir = tempfile.TemporaryDirectory(prefix="kaltry-gateway-")
        self.link = os.path.join(self.dir.name, "line")
        self.map_path = os.path.join(self.dir.name, "map.toml")
        with open(self.map_path, "w") as out:
            out.write(BASE_MAP.format(timeout=timeout_ms, down_retry=down_retry_ms, gateway_keys=gateway_keys))
            out.write(blocks)
        self.sim_options = list(sim_options)
        self.sim = None
        self.sim_log_path = os.path.join(self.dir.name, "sim.log")
        self.gateway = None
        self.log_path = os.path.join(self.dir.name, "gateway.log")
        self.port = None

    # ---- the simulator -------------------------------------------------
    def start_sim(self, options=None):
        options = self.sim_options if options is None else options
        log = open(self.sim_log_path, "a")
        self.sim = subprocess.Popen(
            [SIMULATOR, "--pty", "--baud", "115200", "--stations", "1-3", "--pattern", "-v", "--link", self.link]
            + list(options),
            stdout=subprocess.PIPE, stderr=log, text=True)
        log.close()
        path = self.sim.stdout.readline()
        if not path:
            raise RuntimeError("kaltry-sim did not start")

    def stop_sim(self):
        if self.sim is not None:
            self.sim.send_signal(signal.SIGTERM)
            try:
                self.sim.wait(5)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()
            self.sim.stdout.close()
            self.sim = None

    def frames(self):
        """(time, station, command, fields, answer) of every frame the simulator saw."""
        out = []
        with open(self.sim_log_path) as log:
            for line in log:
                m = FRAME.match(line.strip())
                if m:
                    out.append((float(m.group(1)), int(m.group(2), 16), m.group(3), m.group(4), m.group(5)))
        return out

    def frame_count(self, station=None):
        return sum(1 for f in self.frames() if station is None or f[1] == station)

    def written(self, station):
        """D registers of the station as the writes the simulator answered OK left them."""
        words = {}
        for _, s, command, fields, answer in self.frames():
            if s != station or "OK" not in answer[:12]:
                continue
            if command == "WWR":
                m = re.match(r"D(\d{4}),(\d{2}),([0-9A-F]*)$", fields[:-2])
                if m:
                    start, count, data = int(m.group(1)), int(m.group(2)), m.group(3)
                    for k in range(count):
                        words[start + k] = int(data[4 * k:4 * k + 4], 16)
            elif command == "WRW":
                for address, value in re.findall(r"D(\d{4}),([0-9A-F]{4})", fields):
                    words[int(address)] = int(value, 16)
        return words

    # ---- the gateway ---------------------------------------------------
    def start_gateway(self, extra=(), wait_open=True):
        err = open(self.log_path, "a")
        self.gateway = subprocess.Popen(
            [KALTRY, "gateway", "--config", self.map_path, "--device", "main=" + self.link, "--listen", "127.0.0.1:0"]
            + list(extra), stdout=subprocess.DEVNULL, stderr=err)
        err.close()
        listening = wait_until(lambda: self.event("listening"), 10)
        if not listening:
            raise RuntimeError("the gateway did not listen:\n" + self.log_text())
        self.port = listening["port"]
        if wait_open and not wait_until(lambda: self.event("line_open"), 10):
            raise RuntimeError("the gateway did not open its line:\n" + self.log_text())

    def stop_gateway(self, sig=signal.SIGTERM, timeout=10):
        if self.gateway is None:
            return None
        self.gateway.send_signal(sig)
        try:
            code = self.gateway.wait(timeout)
        except subprocess.TimeoutExpired:
            self.gateway.kill()
            self.gateway.wait()
            code = "killed"
        self.gateway = None
        return code

    def log_text(self):
        try:
            with open(self.log_path) as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def events(self, name=None):
        out = []
        for line in self.log_text().splitlines():
            try:
                record = json.loads(line)
            except ValueError:
                raise AssertionError("a log line that is not JSON: " + line)
            if name is None or record.get("event") == name:
                out.append(record)
        return out

    def event(self, name):
        found = self.events(name)
        return found[-1] if found else None

    def close(self):
        self.stop_gateway()
        self.stop_sim()
        self.dir.cleanup()

    # ---- clients -------------------------------------------------------
    def mbpoll(self, *arguments, values=()):
        """mbpoll's output lines of values, as {reference: value} (or, given values, writes them); raises
        with its output on failure."""
        result = subprocess.run([MBPOLL, "-m", "tcp", "-p", str(self.port), "-1", "-0"] + list(arguments)
                                + ["127.0.0.1"] + [str(v) for v in values], capture_output=True, text=True,
                                timeout=20)
        if result.returncode != 0:
            raise AssertionError("mbpoll %s failed (%d): %s%s" % (arguments, result.returncode, result.stdout,
                                                                  result.stderr))
        return {int(m.group(1)): int(m.group(2)) for m in re.finditer(r"^\[(\d+)\]:\s+(-?\d+)", result.stdout, re.M)}

    def raw(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=5)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return s


def adu(transaction, unit, pdu, protocol=0, length=None):
    length = len(pdu) + 1 if length is None else length
    return struct.pack(">HHHB", transaction, protocol, length, unit) + pdu


def read_answer(sock, timeout=5):
    """The whole answer (MBAP and PDU), or b"" when the gateway closed the connection."""
    sock.settimeout(timeout)
    head = b""
    while len(head) < 7:
        chunk = sock.recv(7 - len(head))
        if not chunk:
            return b""
        head += chunk
    length = struct.unpack(">H", head[4:6])[0]
    body = b""
    while len(body) < length - 1:
        chunk = sock.recv(length - 1 - len(body))
        if not chunk:
            return b""
        body += chunk
    return head + body
