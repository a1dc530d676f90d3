"""Clients the project did not write, mbpoll and pymodbus's, read and write
mapped registers through the gateway; the values are those the simulator
holds. And the cache: ten clients cause no more frames than one."""

import subprocess
import threading
import time
import unittest

from pymodbus.client import ModbusTcpClient

from gateway_rig import Rig, pattern_bit, pattern_word, wait_until

BLOCKS = """
[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 0
count = 100
register = "D0"
max_age_ms = 500

# Always read from the line.
[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 1000
count = 10
register = "D1000"
max_age_ms = 0

[[blocks]]
units = [1, 2]
table = "coils"
address = 0
count = 20
register = "I0"
max_age_ms = 0

[[blocks]]
unit = 1
table = "discrete"
address = 0
count = 8
register = "I40"

# D10 and D11 as one unsigned 32-bit value, high word first.
[[blocks]]
unit = 1
table = "input"
address = 0
count = 2
register = "D10"
type = "u32"

# D20 (signed) scaled by 0.5 into an IEEE single, low word first on the Modbus side.
[[blocks]]
unit = 2
table = "input"
address = 10
count = 2
register = "D20"
type = "s16"
modbus_type = "f32"
modbus_word_order = "low-first"
scale = 0.5

[[blocks]]
unit = 3
table = "input"
address = 100
count = 20
register = "S0"

# Three small blocks polled together: one grouped frame.
[[blocks]]
unit = 2
table = "holding"
address = 500
count = 2
register = "D500"
poll = "fast"

[[blocks]]
unit = 2
table = "holding"
address = 510
count = 3
register = "D510"
poll = "fast"

[[blocks]]
unit = 2
table = "holding"
address = 520
count = 1
register = "D520"
poll = "fast"
"""


class Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(BLOCKS)
        cls.rig.start_sim()
        cls.rig.start_gateway()

    @classmethod
    def tearDownClass(cls):
        cls.rig.close()

    def client(self):
        client = ModbusTcpClient("127.0.0.1", port=self.rig.port, timeout=5)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        return client

    def test_mbpoll_reads_every_station(self):
        for station in (1, 2, 3):
            values = self.rig.mbpoll("-a", str(station), "-t", "4", "-r", "0", "-c", "20")
            self.assertEqual(values, {n: pattern_word(station, n) for n in range(20)})
        # The end of the block, which is another segment of the line.
        values = self.rig.mbpoll("-a", "2", "-t", "4", "-r", "90", "-c", "10")
        self.assertEqual(values, {n: pattern_word(2, n) for n in range(90, 100)})

    def test_pymodbus_reads_registers_bits_values_and_text(self):
        client = self.client()
        r = client.read_holding_registers(40, 30, slave=3)
        self.assertFalse(r.isError(), r)
        self.assertEqual(r.registers, [pattern_word(3, n) for n in range(40, 70)])
        r = client.read_coils(0, 20, slave=2)
        self.assertFalse(r.isError(), r)
        self.assertEqual(r.bits[:20], [bool(pattern_bit(n)) for n in range(20)])
        r = client.read_discrete_inputs(0, 8, slave=1)
        self.assertEqual(r.bits[:8], [bool(pattern_bit(n)) for n in range(40, 48)])
        r = client.read_input_registers(0, 2, slave=1)
        self.assertEqual(r.registers, [pattern_word(1, 10), pattern_word(1, 11)])
        r = client.read_input_registers(10, 2, slave=2)
        import struct
        value = struct.unpack(">f", struct.pack(">HH", r.registers[1], r.registers[0]))[0]
        self.assertEqual(value, pattern_word(2, 20) * 0.5)
        r = client.read_input_registers(100, 20, slave=3)
        text = b"".join(struct.pack(">H", v) for v in r.registers).rstrip(b"\0").decode()
        self.assertEqual(text, "SIM STATION 03 V1.0")

    def test_writes_reach_the_controller_and_read_back(self):
        client = self.client()
        self.assertFalse(client.write_register(1003, 4242, slave=3).isError())
        self.assertFalse(client.write_registers(1005, [1, 2, 0xFFFF], slave=3).isError())
        self.rig.mbpoll("-a", "1", "-t", "4", "-r", "1001", values=(999, 7))
        self.assertEqual(self.rig.written(3), {1003: 4242, 1005: 1, 1006: 2, 1007: 0xFFFF})
        self.assertEqual({k: v for k, v in self.rig.written(1).items() if k >= 1000}, {1001: 999, 1002: 7})
        # Read back from the line (max_age_ms 0), by the other client.
        self.assertEqual(self.rig.mbpoll("-a", "3", "-t", "4", "-r", "1003", "-c", "5"),
                         {1003: 4242, 1004: pattern_word(3, 1004), 1005: 1, 1006: 2, 1007: 0xFFFF})
        r = client.read_holding_registers(1001, 2, slave=1)
        self.assertEqual(r.registers, [999, 7])
        # Coils: written, and read back from the line.
        self.assertFalse(client.write_coil(1, True, slave=1).isError())
        self.assertFalse(client.write_coils(4, [True, True, False], slave=1).isError())
        r = client.read_coils(0, 8, slave=1)
        self.assertEqual(r.bits[:8], [True, True, False, True, True, True, False, False])

    def test_small_blocks_are_polled_in_one_grouped_frame(self):
        wait_until(lambda: any(f[2] == "WRR" for f in self.rig.frames()), 3)
        polled = ["D%04d" % n for n in (500, 501, 510, 511, 512, 520)]
        # The six registers in one frame (with what a client asked for meanwhile, perhaps).
        grouped = [f for f in self.rig.frames() if f[1] == 2 and f[2] == "WRR" and all(p in f[3] for p in polled)]
        self.assertTrue(grouped, self.rig.frames()[-10:])
        self.assertFalse([f for f in self.rig.frames() if f[1] == 2 and f[2] == "WRD" and f[3].startswith("D05")])
        client = self.client()
        for address, count in ((500, 2), (510, 3), (520, 1)):
            r = client.read_holding_registers(address, count, slave=2)
            self.assertEqual(r.registers, [pattern_word(2, n) for n in range(address, address + count)])

    def test_diagnostics_and_status(self):
        client = self.client()
        client.read_holding_registers(0, 4, slave=1)
        r = client.read_input_registers(9000, 12, slave=1)
        self.assertFalse(r.isError(), r)
        self.assertEqual(r.registers[0], 1)  # up
        self.assertGreater((r.registers[1] << 16) | r.registers[2], 0)  # frames
        self.assertEqual(r.registers[11], 1)  # line open
        result = subprocess.run([__import__("gateway_rig").KALTRY, "gateway", "--config", self.rig.map_path,
                                 "--listen", "127.0.0.1:%d" % self.rig.port, "--status"],
                                capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        rows = [line.split() for line in result.stdout.splitlines()[1:]]
        self.assertEqual([(row[0], row[2], row[3]) for row in rows], [("1", "1", "up"), ("2", "2", "up"),
                                                                      ("3", "3", "up")])


class Cache(unittest.TestCase):
    """Ten clients reading the same block every 100 ms put no more frames
    on the line than one client does."""

    def test_ten_clients_cost_the_frames_of_one(self):
        rig = Rig(BLOCKS)
        self.addCleanup(rig.close)
        rig.start_sim()
        rig.start_gateway()

        def run(clients, seconds):
            stop = time.monotonic() + seconds
            failures = []

            def reader():
                client = ModbusTcpClient("127.0.0.1", port=rig.port, timeout=5)
                client.connect()
                try:
                    while time.monotonic() < stop:
                        r = client.read_holding_registers(0, 10, slave=1)
                        if r.isError() or r.registers != [pattern_word(1, n) for n in range(10)]:
                            failures.append(r)
                        time.sleep(0.1)
                finally:
                    client.close()

            before = rig.frame_count(1)
            threads = [threading.Thread(target=reader) for _ in range(clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(seconds + 10)
            self.assertEqual(failures, [])
            # The simulator logs a frame when it has answered it.
            time.sleep(0.2)
            return rig.frame_count(1) - before

        one = run(1, 2.0)
        ten = run(10, 2.0)
        self.assertGreater(one, 0)
        # Values live 500 ms: about four reads in two seconds, whoever asks.
        self.assertLessEqual(ten, one + 1, (one, ten))


if __name__ == "__main__":
    unittest.main()
