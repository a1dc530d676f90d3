"""Operations: --check refuses a bad map with the file, line and reason and
accepts the shipped example; SIGTERM and Ctrl-C stop the gateway cleanly,
with a write in flight answered first."""

import os
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest

from gateway_rig import KALTRY, Rig, adu, read_answer, wait_until

EXAMPLE = os.path.join(os.environ["KALTRY_SOURCE_DIR"], "examples", "gateway.toml")

BLOCKS = """
[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 0
count = 10
register = "D0"
"""


def kaltry(*arguments):
    return subprocess.run([KALTRY, "gateway"] + list(arguments), capture_output=True, text=True, timeout=20)


class Check(unittest.TestCase):
    def test_the_example_map_is_good(self):
        result = kaltry("--config", EXAMPLE, "--check")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("3 unit(s)", result.stdout)

    def test_a_bad_map_is_refused_with_file_line_and_reason(self):
        with open(EXAMPLE) as f:
            good = f.read()
        cases = [
            ("count = 100", "count = 0", "count must be 1 to"),
            ('register = "D0"', 'register = "X0"', "register must be D, I or S"),
            ("station = 2", "station = 1", "station 1 on line 'main' already has a unit id"),
            ("baud = 38400", "baud = 12345", "baud must be one of"),
            ("retries = 1 ", "retries = -1 ", "retries must be 0 to 126"),
            ('table = "holding"', 'table = "holdings"', "table must be one of"),
        ]
        for old, new, reason in cases:
            with self.subTest(new):
                self.assertIn(old, good)
                text = good.replace(old, new, 1)
                line = good[:good.index(old)].count("\n") + 1
                with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as f:
                    f.write(text)
                self.addCleanup(os.unlink, f.name)
                result = kaltry("--config", f.name, "--check")
                self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
                self.assertIn("%s:%d: " % (f.name, line), result.stderr)
                self.assertIn(reason, result.stderr)

    def test_status_without_a_gateway_says_so(self):
        result = kaltry("--config", EXAMPLE, "--status", "--listen", "127.0.0.1:1")
        self.assertEqual(result.returncode, 3)
        self.assertIn("no gateway answers on 127.0.0.1:1", result.stderr)

    def test_device_and_listen_override_the_map(self):
        result = kaltry("--config", EXAMPLE, "--check", "--listen", "127.0.0.1:1502", "--device", "main=/dev/ttyS1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("127.0.0.1:1502", result.stdout)
        result = kaltry("--config", EXAMPLE, "--check", "--device", "north=/dev/ttyS1")
        self.assertEqual(result.returncode, 2)
        self.assertIn("the map has no line 'north'", result.stderr)


class Start(unittest.TestCase):
    def test_a_line_that_cannot_be_opened_gives_0x0A_and_is_retried(self):
        rig = Rig(BLOCKS)
        self.addCleanup(rig.close)
        rig.link = os.path.join(rig.dir.name, "no-such-line")
        rig.start_gateway(wait_open=False)
        failed = wait_until(lambda: rig.event("line_open_failed"), 5)
        self.assertTrue(failed, rig.log_text())
        self.assertIn("no-such-line", failed["reason"])
        with rig.raw() as s:
            s.sendall(adu(1, 1, struct.pack(">BHH", 3, 0, 1)))
            self.assertEqual(read_answer(s)[7:], bytes([0x83, 0x0A]))
        # The simulator comes on that path: the line opens without a restart.
        rig.start_sim()
        self.assertTrue(wait_until(lambda: rig.event("line_open"), 15), rig.log_text())
        self.assertEqual(len(rig.events("line_open_failed")), 1)  # said once, not at every try
        with rig.raw() as s:
            s.sendall(adu(2, 1, struct.pack(">BHH", 3, 0, 1)))
            self.assertEqual(read_answer(s)[7:], bytes([3, 2, 0x01, 0x00]))


class Priority(unittest.TestCase):
    def test_writes_go_ahead_of_the_polls(self):
        # 3 x 7 frames a second asked for: more than the line carries.
        rig = Rig("""
[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 0
count = 100
register = "D0"
poll = "fast"
""")
        self.addCleanup(rig.close)
        rig.start_sim()
        rig.start_gateway()
        time.sleep(1.0)  # the polls fall behind
        with rig.raw() as s:
            for k, unit in enumerate((1, 2, 3, 1)):
                start = time.monotonic()
                s.sendall(adu(k, unit, struct.pack(">BHH", 6, 50 + k, 0x4000 + k)))
                self.assertEqual(read_answer(s)[7:], struct.pack(">BHH", 6, 50 + k, 0x4000 + k))
                # The reads handed over before it (a few frames), then the write.
                self.assertLess(time.monotonic() - start, 0.9)
        self.assertEqual(rig.written(1), {50: 0x4000, 53: 0x4003})


class Stop(unittest.TestCase):
    def test_signals_stop_cleanly_after_the_write_in_flight(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(sig).name):
                # Answers come 300 ms after the command: the write is on the line when the signal comes.
                rig = Rig(BLOCKS, ["--turnaround", "300"], timeout_ms=1000)
                self.addCleanup(rig.close)
                rig.start_sim()
                rig.start_gateway()
                idle = rig.raw()
                writer = rig.raw()
                writer.sendall(adu(9, 2, struct.pack(">BHH", 6, 4, 0x1234)))
                time.sleep(0.15)
                rig.gateway.send_signal(sig)
                answer = read_answer(writer, timeout=5)
                self.assertEqual(answer[7:], struct.pack(">BHH", 6, 4, 0x1234))
                self.assertEqual(rig.gateway.wait(10), 0)
                rig.gateway = None
                self.assertEqual(rig.written(2), {4: 0x1234})
                idle.settimeout(2)
                self.assertEqual(idle.recv(8), b"")  # the clients are closed
                names = [e["event"] for e in rig.events()]
                self.assertLess(names.index("stopping"), names.index("stopped"))
                writer.close()
                idle.close()


if __name__ == "__main__":
    unittest.main()
