"""How the gateway sends: back to back by default (the next frame as soon
as an exchange ends, so that the line carries far more than the poll
tick's ten frames a second), after the inter-frame gap when one is set,
and one frame per poll tick (100 ms) with `paced = true`. Measured on the
simulator's own frame times, against the tick and the gap (which a slow
machine can only lengthen), never against a wall-clock budget."""

import statistics
import unittest

from gateway_rig import Rig, wait_until, pattern_word

from pymodbus.client import ModbusTcpClient

# Eight 16-word segments per station, all polled every 200 ms: 24 frames a
# period, far more than the tick allows.
BLOCKS = """
[[blocks]]
units = [1, 2, 3]
table = "holding"
address = 0
count = 128
register = "D0"
poll = "fast"
"""

FRAMES = 40  # spacings measured, after the line's first second


def spacings(rig, count):
    """The simulator's times between consecutive frames (ms), once the
    gateway has polled for a while; None when too few came."""
    frames = wait_until(lambda: rig.frames() if rig.frame_count() >= count + 20 else None, 30, step=0.1)
    if not frames:
        return None
    times = [f[0] for f in frames[20:20 + count + 1]]
    return [b - a for a, b in zip(times, times[1:])]


class Sending(unittest.TestCase):
    def run_rig(self, gateway_keys):
        rig = Rig(BLOCKS, gateway_keys=gateway_keys)
        self.addCleanup(rig.close)
        rig.start_sim()
        rig.start_gateway()
        return rig

    def test_back_to_back_by_default(self):
        rig = self.run_rig("")
        gaps = spacings(rig, FRAMES)
        self.assertIsNotNone(gaps, "the gateway polled too few frames")
        # One frame per 100 ms tick would give a median of 100 ms; back to
        # back at 115200 baud an exchange takes about 10 ms.
        self.assertLess(statistics.median(gaps), 50, gaps)
        # The values are still the controllers' own.
        client = ModbusTcpClient("127.0.0.1", port=rig.port, timeout=5)
        self.assertTrue(client.connect())
        self.addCleanup(client.close)
        for unit in (1, 2, 3):
            r = client.read_holding_registers(0, 125, slave=unit)
            self.assertFalse(r.isError(), r)
            self.assertEqual(r.registers, [pattern_word(unit, n) for n in range(125)])
        stats = client.read_input_registers(9000, 12, slave=2)
        self.assertEqual(stats.registers[0], 1)  # up
        self.assertEqual((stats.registers[3] << 16) | stats.registers[4], 0)  # no time-outs

    def test_the_inter_frame_gap_separates_the_frames(self):
        rig = self.run_rig("inter_frame_gap_ms = 30")
        gaps = spacings(rig, FRAMES)
        self.assertIsNotNone(gaps, "the gateway polled too few frames")
        # A frame follows the previous answer by the gap at least, and the
        # answer follows its frame: no spacing may be shorter than the gap.
        self.assertGreaterEqual(min(gaps), 29.5, gaps)

    def test_paced_gives_the_poll_tick_back(self):
        rig = self.run_rig("paced = true")
        gaps = spacings(rig, 15)
        self.assertIsNotNone(gaps, "the gateway polled too few frames")
        # The tick never fires early: frames stay about 100 ms apart.
        self.assertGreater(statistics.median(gaps), 80, gaps)


if __name__ == "__main__":
    unittest.main()
