"""Faults: a silent station gives 0x0B within its time-out while the others
keep their poll rate; bad checksums and "ER" answers give the documented
exceptions; the line pulled and restored recovers without a restart."""

import subprocess
import time
import unittest

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse

from gateway_rig import KALTRY, Rig, pattern_word, wait_until

BLOCKS = """
[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 0
count = 10
register = "D0"
max_age_ms = 0

# Polled every 500 ms (the group slow).
[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 200
count = 4
register = "D200"
poll = "slow"

[[blocks]]
units = [1, 2]
table = "coils"
address = 0
count = 16
register = "I0"
max_age_ms = 0

[[blocks]]
units = [1, 2]
table = "input"
address = 100
count = 20
register = "S0"
max_age_ms = 0
"""

TIMEOUT_MS = 300
RETRIES = 1


def exception_of(response):
    return response.exception_code if isinstance(response, ExceptionResponse) else None


class Faults(unittest.TestCase):
    def client(self, rig):
        client = ModbusTcpClient("127.0.0.1", port=rig.port, timeout=5)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        return client

    def test_silent_station_gets_0x0B_and_holds_up_no_other(self):
        # Station 3 answers its registration, then nothing.
        rig = Rig(BLOCKS, ["--fault", "station=3,kind=silence,after=1"], timeout_ms=TIMEOUT_MS)
        self.addCleanup(rig.close)
        rig.start_sim()
        rig.start_gateway()
        client = self.client(rig)
        wait_until(lambda: rig.frame_count(1) > 2, 5)
        start = time.monotonic()
        r = client.read_holding_registers(0, 2, slave=3)
        elapsed = time.monotonic() - start
        self.assertEqual(exception_of(r), 0x0B, r)
        # Its time-out and retransmissions, and a poll tick or two to wait for.
        self.assertLess(elapsed, (RETRIES + 1) * TIMEOUT_MS / 1000 + 0.5, elapsed)
        # Down now: answered at once.
        start = time.monotonic()
        self.assertEqual(exception_of(client.read_holding_registers(0, 2, slave=3)), 0x0B)
        self.assertLess(time.monotonic() - start, 0.1)
        self.assertEqual(rig.event("station_down")["station"], 3)

        # Its retries back off: 300, 600, 1200, 2000 ms (the longest).
        self.assertTrue(wait_until(lambda: any(e.get("retry_in_ms") == 2000 for e in rig.events()), 8),
                        rig.log_text())
        waits = [e["retry_in_ms"] for e in rig.events() if e["event"] in ("station_down", "station_still_down")
                 and e.get("station") == 3]
        self.assertEqual(waits[:4], [300, 600, 1200, 2000])
        # Each retry holds the line for its time-out and retransmission;
        # between them the others keep their poll rate (500 ms).
        since = rig.frames()[-1][0]
        time.sleep(3.0)
        frames = [f for f in rig.frames() if f[0] > since]
        retries = [f[0] for f in frames if f[1] == 3]
        self.assertLessEqual(len(retries), 2 * (RETRIES + 1), retries)
        for s in (1, 2):
            # A block read alone (WRD D0200,04) or grouped (WRR 04D0200,...).
            polls = [f[0] for f in frames if f[1] == s and "D0200" in f[3]]
            self.assertGreaterEqual(len(polls), 3, (s, polls))
            gaps = [b - a for a, b in zip(polls, polls[1:]) if not any(a < t < b for t in retries)]
            self.assertTrue(gaps, polls)
            self.assertLessEqual(max(gaps), 500 + 250, (s, polls, retries))
        r = client.read_holding_registers(0, 3, slave=1)
        self.assertEqual(r.registers, [pattern_word(1, n) for n in range(3)])
        result = subprocess.run([KALTRY, "gateway", "--config", rig.map_path, "--listen", "127.0.0.1:%d" % rig.port,
                                 "--status"], capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        states = {row.split()[0]: row.split()[3] for row in result.stdout.splitlines()[1:]}
        self.assertEqual(states, {"1": "up", "2": "up", "3": "down"})
        r = client.read_input_registers(9000, 12, slave=3)
        self.assertEqual(r.registers[0], 0)  # down
        self.assertGreaterEqual((r.registers[3] << 16) | r.registers[4], 2)  # time-outs

    def test_stations_that_come_back_are_up_again(self):
        # Stations 2 and 3 miss their registration (the probe and its retransmission) and then
        # answer; station 3 has no registers in the map, so its retry is its registration.
        rig = Rig("""
[[blocks]]
units = [1, 2]
table = "holding"
address = 0
count = 4
register = "D0"
max_age_ms = 0
""", ["--fault", "station=2,kind=silence,times=2", "--fault", "station=3,kind=silence,times=2"])
        self.addCleanup(rig.close)
        rig.start_sim()
        rig.start_gateway()
        self.assertEqual(sorted(e["station"] for e in rig.events("station_down")), [2, 3])
        self.assertTrue(wait_until(lambda: {e["station"] for e in rig.events("station_up")} == {1, 2, 3}, 5),
                        rig.log_text())
        client = self.client(rig)
        r = client.read_holding_registers(0, 4, slave=2)
        self.assertEqual(r.registers, [pattern_word(2, n) for n in range(4)])
        self.assertEqual(client.read_input_registers(9000, 1, slave=3).registers, [1])

    def test_bad_answers_give_the_documented_exceptions(self):
        rig = Rig(BLOCKS, ["--fault", "station=2,kind=checksum,command=BRD",
                           "--fault", "station=2,kind=error,code=04,command=WWR",
                           # A one-word write queued behind a read may go out in the grouped form.
                           "--fault", "station=2,kind=error,code=04,command=WRW",
                           "--fault", "station=1,kind=error,code=03,command=INF",
                           "--fault", "station=1,kind=error,code=02,command=BWR"])
        self.addCleanup(rig.close)
        rig.start_sim()
        rig.start_gateway()
        client = self.client(rig)
        cases = [
            ("bad checksum", lambda: client.read_coils(0, 16, slave=2), 0x04),
            ("ER 04 to a write", lambda: client.write_register(5, 1, slave=2), 0x02),
            ("ER 03 to a read", lambda: client.read_input_registers(100, 20, slave=1), 0x03),
            ("ER 02 to a write", lambda: client.write_coil(3, True, slave=1), 0x01),
            ("not mapped", lambda: client.read_holding_registers(50, 2, slave=1), 0x02),
            ("unit not in the map", lambda: client.read_holding_registers(0, 2, slave=9), 0x0A),
            ("input registers are not written", lambda: client.write_register(100, 1, slave=1), 0x02),
        ]
        for name, call, expected in cases:
            with self.subTest(name):
                self.assertEqual(exception_of(call()), expected)
        # The station is not marked down by answers it gave.
        r = client.read_holding_registers(0, 2, slave=2)
        self.assertEqual(r.registers, [pattern_word(2, 0), pattern_word(2, 1)])
        r = client.read_input_registers(9000, 12, slave=2)
        self.assertEqual(r.registers[0], 1)
        self.assertGreaterEqual((r.registers[5] << 16) | r.registers[6], 1)  # bad answers
        self.assertEqual(r.registers[9], 0x04)  # the last ER code

    def test_line_pulled_and_restored_recovers(self):
        rig = Rig(BLOCKS)
        self.addCleanup(rig.close)
        rig.start_sim()
        rig.start_gateway()
        client = self.client(rig)
        self.assertEqual(client.read_holding_registers(0, 1, slave=1).registers, [pattern_word(1, 0)])
        rig.stop_sim()  # the other end of the line is gone
        self.assertTrue(wait_until(lambda: rig.event("line_lost"), 5), rig.log_text())
        self.assertEqual(exception_of(client.read_holding_registers(0, 1, slave=1)), 0x0A)
        rig.start_sim()
        self.assertTrue(wait_until(lambda: len(rig.events("line_open")) >= 2, 15), rig.log_text())
        r = wait_until(lambda: (lambda r: None if r.isError() else r)(client.read_holding_registers(0, 2, slave=2)), 5)
        self.assertEqual(r.registers, [pattern_word(2, 0), pattern_word(2, 1)])


    def test_a_line_lost_holds_up_no_other_line(self):
        east = Rig("")  # its simulator only: the second line
        self.addCleanup(east.close)
        rig = Rig(BLOCKS + """
[lines.east]
device = "/dev/null"
baud = 115200

[[units]]
id = 11
line = "east"
station = 1

[[blocks]]
unit = 11
table = "holding"
address = 0
count = 4
register = "D0"
poll = "slow"
""")
        self.addCleanup(rig.close)
        rig.start_sim()
        east.start_sim()
        rig.start_gateway(["--device", "east=" + east.link])
        self.assertTrue(wait_until(lambda: len(rig.events("line_open")) == 2, 10), rig.log_text())
        client = self.client(rig)
        self.assertEqual(client.read_holding_registers(0, 2, slave=11).registers, [pattern_word(1, 0), pattern_word(1, 1)])
        east.stop_sim()
        self.assertTrue(wait_until(lambda: rig.event("line_lost"), 5), rig.log_text())
        self.assertEqual(rig.event("line_lost")["line"], "east")
        self.assertEqual(exception_of(client.read_holding_registers(0, 2, slave=11)), 0x0A)
        # The main line keeps its poll rate meanwhile.
        before = rig.frame_count(1)
        time.sleep(1.5)
        self.assertGreaterEqual(rig.frame_count(1) - before, 2)
        r = client.read_holding_registers(0, 1, slave=1)
        self.assertFalse(r.isError(), (r, rig.log_text(), rig.frames()[-12:]))
        self.assertEqual(r.registers, [pattern_word(1, 0)])
        r = client.read_input_registers(9000, 12, slave=11)
        self.assertEqual((r.registers[0], r.registers[11]), (0, 0))  # not up, its line not open
        east.start_sim()
        self.assertTrue(wait_until(lambda: len(rig.events("line_open")) == 3, 15), rig.log_text())
        r = wait_until(lambda: (lambda r: None if r.isError() else r)(client.read_holding_registers(0, 2, slave=11)), 5)
        self.assertEqual(r.registers, [pattern_word(1, 0), pattern_word(1, 1)])


if __name__ == "__main__":
    unittest.main()
