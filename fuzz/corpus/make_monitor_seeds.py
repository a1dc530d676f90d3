#!/usr/bin/env python3
"""Writes the seed corpora of the monitor's fuzz targets: fuzz/corpus/monitor
(a tapped line as monitor_fuzz.cpp reads it: four bytes of settings, then
chunks of a source-and-delay byte, a length byte and the characters) and
fuzz/corpus/capture (pcapng files as kaltry monitor --capture writes them,
and broken ones)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def framed(body):
    return b'\x02' + body + b'%02X' % (sum(body) & 0xFF) + b'\x03\r'


def write(folder, name, content):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), 'wb') as f:
        f.write(content)


def chunk(source, delay, data):
    out = b''
    while True:
        part, data = data[:255], data[255:]
        out += bytes([(delay << 1) | source, len(part)]) + part
        if not data:
            return out
        delay = 0


SETTINGS = bytes([50, 0x10, 0x27, 0])  # gap 5 ms, time-out 100 ms, one device
TWO = bytes([50, 0x10, 0x27, 1])  # the same on two devices

command = framed(b'01010WRDD0100,02')
answer = framed(b'0101OK1234ABCD')
monitor = {
    'exchange': SETTINGS + chunk(0, 1, command) + chunk(0, 20, answer),
    'timeout_retransmission': SETTINGS + chunk(0, 1, command) + chunk(0, 127, command) + chunk(0, 20, answer),
    'bad_checksum': SETTINGS + chunk(0, 1, command) + chunk(0, 20, b'\x020101OK123400\x03\r'),
    'error_answer': SETTINGS + chunk(0, 1, command) + chunk(0, 20, framed(b'0101ER04')),
    'garbage_and_partial': SETTINGS + chunk(0, 1, b'~~' + command[:7]) + chunk(0, 5, command) + chunk(0, 3, answer),
    'answer_in_pieces': SETTINGS + chunk(0, 1, command) + chunk(0, 10, answer[:5]) + chunk(0, 60, answer[5:]),
    'two_devices': TWO + chunk(0, 1, framed(b'01010WRR03D0100,D0101,D0300')) + chunk(1, 8, b'x')
    + chunk(1, 8, framed(b'0101OK00070008FFFF')),
    'bits_and_writes': SETTINGS + chunk(0, 1, framed(b'01010BRDI0005,016')) + chunk(0, 8, framed(b'0101OK1011000000000000'))
    + chunk(0, 9, framed(b'02010WWRD0200,02,1234FFFF')) + chunk(0, 8, framed(b'0201OK'))
    + chunk(0, 9, framed(b'01010WRW03D0100,00FF,D0500,0001,D0501,0002')) + chunk(0, 8, framed(b'0101OK'))
    + chunk(0, 9, framed(b'01010INF6')) + chunk(0, 8, framed(b'0101OKABC-123 V2')),
    'long_frame': SETTINGS + chunk(0, 1, b'\x02' + b'1' * 700 + answer),
}
for name, content in monitor.items():
    write('monitor', name, content)


def block(kind, body):
    return struct.pack('<II', kind, 12 + len(body)) + body + struct.pack('<I', 12 + len(body))


def option(code, value):
    pad = (4 - len(value) % 4) % 4
    return struct.pack('<HH', code, len(value)) + value + b'\0' * pad


END = struct.pack('<HH', 0, 0)
SHB = block(0x0A0D0D0A, struct.pack('<IHHq', 0x1A2B3C4D, 1, 0, -1) + option(4, b'seed') + END)


def idb(name, link=147):
    return block(1, struct.pack('<HHI', link, 0, 0) + option(2, name) + option(9, b'\x06') + END)


def epb(interface, stamp, kind, direction, duration, gap, data):
    payload = bytes([1, kind, direction, 0]) + struct.pack('>II', duration, gap) + data
    pad = (4 - len(payload) % 4) % 4
    flags = {1: 2, 2: 1}.get(direction, 0)
    body = struct.pack('<IIIII', interface, stamp >> 32, stamp & 0xFFFFFFFF, len(payload), len(payload))
    return block(6, body + payload + b'\0' * pad + option(2, struct.pack('<I', flags)) + END)


T = 1767225600000000
one = SHB + idb(b'/dev/ttyUSB1') + epb(0, T, 0, 1, 5000, 1000, command) + epb(0, T + 9000, 0, 2, 3000, 300, answer) \
    + epb(0, T + 20000, 2, 0, 0, 0, b'~~') + epb(0, T + 30000, 1, 2, 100, 0, answer[:6])
two = SHB + idb(b'/dev/ttyUSB1') + idb(b'/dev/ttyUSB2') + epb(0, T, 0, 1, 5000, 0, command) \
    + epb(1, T + 9000, 0, 2, 3000, 0, answer)
capture = {
    'one_device.pcapng': one,
    'two_devices.pcapng': two,
    'cut_in_a_block.pcapng': one[:len(one) - 7],
    'other_link_type.pcapng': SHB + idb(b'eth0', 1) + epb(0, T, 0, 1, 0, 0, command),
    'big_endian_magic.pcapng': one[:8] + struct.pack('>I', 0x1A2B3C4D) + one[12:],
    'unknown_interface.pcapng': SHB + epb(3, T, 0, 1, 0, 0, command),
    'two_sections.pcapng': one + two,
}
for name, content in capture.items():
    write('capture', name, content)
