"""Malformed Modbus/TCP requests get an exception or a closed connection,
never a crash or a stalled gateway: a table of cases, a client that sends
half a header and stalls, and 1,000 random requests from ten clients."""

import random
import socket
import struct
import threading
import time
import unittest

from gateway_rig import Rig, adu, pattern_word, read_answer

BLOCKS = """
[[blocks]]
unit = 1
table = "holding"
address = 0
count = 20
register = "D0"
max_age_ms = 2000

# Not written by the random requests: what a good request reads.
[[blocks]]
unit = 2
table = "holding"
address = 0
count = 20
register = "D0"
max_age_ms = 2000
writable = false

[[blocks]]
unit = 1
table = "coils"
address = 0
count = 16
register = "I0"
max_age_ms = 2000
"""


def read_holding(unit, address, count):
    return struct.pack(">BHH", 3, address, count)


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(BLOCKS)
        cls.rig.start_sim()
        cls.rig.start_gateway()

    @classmethod
    def tearDownClass(cls):
        code = cls.rig.stop_gateway()
        cls.rig.close()
        assert code == 0, "the gateway ended with %s" % code

    def assertServes(self):
        """A good request still gets its values, promptly."""
        with self.rig.raw() as s:
            start = time.monotonic()
            s.sendall(adu(7, 2, read_holding(2, 0, 3)))
            answer = read_answer(s)
            self.assertLess(time.monotonic() - start, 2.0)
        self.assertEqual(answer[7:], bytes([3, 6]) + struct.pack(">HHH", *[pattern_word(2, n) for n in range(3)]))

    def test_malformed_requests_get_exceptions_or_a_close(self):
        EXCEPTION, CLOSED = "exception", "closed"
        cases = [
            ("unknown function 0x2B", adu(1, 1, bytes([0x2B, 0x0E, 0x01, 0x00])), (EXCEPTION, 0xAB, 0x01)),
            ("unknown function 0x41, no data", adu(1, 1, bytes([0x41])), (EXCEPTION, 0xC1, 0x01)),
            ("diagnostics 0x08", adu(1, 1, bytes([0x08, 0, 0, 0x12, 0x34])), (EXCEPTION, 0x88, 0x01)),
            ("count of 2000 registers", adu(1, 1, read_holding(1, 0, 2000)), (EXCEPTION, 0x83, 0x03)),
            ("count of 0", adu(1, 1, read_holding(1, 0, 0)), (EXCEPTION, 0x83, 0x03)),
            ("65535 coils", adu(1, 1, struct.pack(">BHH", 1, 0, 65535)), (EXCEPTION, 0x81, 0x03)),
            ("past address 65535", adu(1, 1, read_holding(1, 65530, 10)), (EXCEPTION, 0x83, 0x02)),
            ("unmapped address", adu(1, 1, read_holding(1, 500, 1)), (EXCEPTION, 0x83, 0x02)),
            ("unknown unit", adu(1, 77, read_holding(77, 0, 1)), (EXCEPTION, 0x83, 0x0A)),
            ("coil value 0x1234", adu(1, 1, struct.pack(">BHH", 5, 0, 0x1234)), (EXCEPTION, 0x85, 0x03)),
            ("write count 200", adu(1, 1, struct.pack(">BHHB", 0x10, 0, 200, 4) + b"\0" * 4), (EXCEPTION, 0x90, 0x03)),
            ("byte count not 2 x count", adu(1, 1, struct.pack(">BHHB", 0x10, 0, 2, 2) + b"\0\1"),
             (EXCEPTION, 0x90, 0x03)),
            ("header length too long", adu(1, 1, read_holding(1, 0, 1), length=20), (CLOSED,)),
            ("header length too short", adu(1, 1, read_holding(1, 0, 1), length=2), (CLOSED,)),
            ("protocol 1", adu(1, 1, read_holding(1, 0, 1), protocol=1), (CLOSED,)),
        ]
        for name, request, expected in cases:
            with self.subTest(name):
                with self.rig.raw() as s:
                    s.sendall(request)
                    answer = read_answer(s, timeout=5)
                    if expected[0] == CLOSED:
                        # Nothing, or at most an exception, then the close.
                        while answer:
                            self.assertTrue(answer[7] & 0x80, answer)
                            answer = read_answer(s, timeout=5)
                    else:
                        self.assertEqual(answer[:2], request[:2], answer)  # the transaction id
                        self.assertEqual(answer[7:9], bytes(expected[1:]), answer)
        self.assertServes()

    def test_half_a_header_is_closed_and_stalls_no_one(self):
        stalled = self.rig.raw()
        self.addCleanup(stalled.close)
        stalled.sendall(adu(1, 1, read_holding(1, 0, 1))[:3])
        started = time.monotonic()
        self.assertServes()  # while the other one stalls
        stalled.settimeout(5)
        self.assertEqual(stalled.recv(16), b"")  # closed by the gateway
        self.assertLess(time.monotonic() - started, 3.0)

    def test_a_thousand_random_requests(self):
        rng = random.Random(25)
        functions = [1, 2, 3, 4, 5, 6, 15, 16, 7, 8, 0x11, 0x16, 0x17, 0x2B, 0, 0x80, 0xFF]
        results = {"answered": 0, "closed": 0}
        lock = threading.Lock()
        errors = []

        def request(transaction):
            kind = rng.random()
            unit = rng.choice([0, 1, 2, 3, 200])
            function = rng.choice(functions)
            if kind < 0.6:  # well framed, random fields
                address = rng.choice([0, 5, 15, 19, 20, 9000, rng.randrange(65536)])
                count = rng.choice([0, 1, 2, 10, 125, 126, 2000, rng.randrange(65536)])
                if function in (15, 16):
                    data = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 12)))
                    pdu = struct.pack(">BHHB", function, address, count, len(data)) + data
                else:
                    pdu = struct.pack(">BHH", function, address, count)
                return adu(transaction, unit, pdu)
            body = bytes(rng.randrange(256) for _ in range(rng.randrange(0, 16)))
            length = len(body) + 1 if kind < 0.85 else rng.randrange(65536)
            return adu(transaction, unit, bytes([function]) + body, length=length)[:rng.choice([None, 12, 9, 7, 5])]

        def client(count):
            sock = self.rig.raw()
            try:
                for k in range(count):
                    with lock:
                        message = request(k)
                    try:
                        sock.sendall(message)
                        answer = read_answer(sock, timeout=0.3)
                    except (socket.timeout, OSError):
                        answer = None
                    with lock:
                        if answer:
                            results["answered"] += 1
                            if answer[:2] != message[:2]:
                                errors.append((message, answer))
                        else:
                            results["closed"] += 1
                    if not answer:
                        sock.close()
                        sock = self.rig.raw()
            finally:
                sock.close()

        threads = [threading.Thread(target=client, args=(100,)) for _ in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
            self.assertFalse(t.is_alive())
        self.assertEqual(errors, [])
        self.assertEqual(results["answered"] + results["closed"], 1000)
        self.assertGreater(results["answered"], 300, results)
        self.assertIsNone(self.rig.gateway.poll(), "the gateway ended")
        self.assertServes()


if __name__ == "__main__":
    unittest.main()
