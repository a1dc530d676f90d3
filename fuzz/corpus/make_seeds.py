#!/usr/bin/env python3
"""Writes the seed corpora of the codec fuzz targets (fuzz/corpus/encode and
fuzz/corpus/parse): the common frames and the answers the parser must read.
The byte layouts are those that encode_fuzz.cpp and parse_fuzz.cpp read."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

RAW_SINGLE, RAW_INFO, RAW_GROUPED = 0x81, 0x82, 0x83


def request(station, kind, data_type, width, address, count, data=None):
    """One request, then a byte saying whether it carries data (nonzero low
    nibble) and then its declared bytes of data."""
    out = struct.pack('<hbbhiH', station, kind, data_type, width, address, count & 0xFFFF)
    out += bytes([1]) + bytes(data) if data is not None else bytes([0])
    return out


def checksum(text):
    return b'%02X' % (sum(text) & 0xFF)


def answer(body):
    return b'\x02' + body + checksum(body) + b'\x03\r'


def write(folder, name, content):
    path = os.path.join(HERE, folder)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, name), 'wb') as f:
        f.write(content)


encode = {
    'word_read': bytes([RAW_SINGLE]) + request(1, 4, 1, 16, 100, 2),
    'bit_read_at_0': bytes([RAW_SINGLE]) + request(1, 4, 0, 1, 0, 16),
    'word_write': bytes([RAW_SINGLE]) + request(2, 5, 1, 16, 200, 2, [0x34, 0x12, 0xFF, 0xFF]),
    'bit_write': bytes([RAW_SINGLE]) + request(1, 5, 0, 1, 10, 5, [0x0D]),
    'bit_write_256': bytes([RAW_SINGLE]) + request(1, 5, 0, 1, 100, 256, range(0x5A, 0x7A)),
    'probe': bytes([RAW_SINGLE]) + request(5, 3, 1, 16, 3, 1),
    'station_256': bytes([RAW_SINGLE]) + request(256, 4, 1, 16, 1, 1),
    'info': bytes([RAW_INFO]) + struct.pack('<h', 1),
    'grouped_read_35': bytes([RAW_GROUPED]) + request(1, 4, 1, 16, 0, 4) + bytes([8]) + b''.join(
        request(1, 4, 1, 16, 10 * i, 3 if i == 7 else 4) for i in range(1, 9)),
    'grouped_write': bytes([RAW_GROUPED]) + request(1, 5, 1, 16, 100, 1, [0xFF, 0x00]) + bytes([1]) +
        request(1, 5, 1, 16, 500, 2, [1, 0, 2, 0]),
    'folded_grouped': bytes([2]) + bytes(range(1, 120)),
    'folded_single': bytes([0]) + bytes(range(7, 40)),
}

RAW = 0x80


def parse_seed(data_type, count, address, capacity, text):
    return struct.pack('<BbhiH', RAW, data_type, count, address, capacity) + text


parse = {
    'word_read': parse_seed(1, 2, 100, 300, answer(b'0101OK1234ABCD')),
    'grouped_read': parse_seed(1, 3, 100, 300, answer(b'0101OK00070008FFFF')),
    'lower_case': parse_seed(1, 1, 1, 300, answer(b'0101OKabcd')),
    'non_hex_tail': parse_seed(1, 1, 1, 300, answer(b'0101OK1234XY')),
    'odd_length': parse_seed(1, 2, 1, 300, answer(b'0101OK1234567')),
    'bits_16_at_5': parse_seed(0, 16, 5, 1, answer(b'0101OK1011000000000000')),
    'bits_32': parse_seed(0, 32, 5, 2, answer(b'0101OK10110000000000001000000000000000')),
    'bits_5': parse_seed(0, 5, 5, 1, answer(b'0101OK10110')),
    'bits_16_at_0': parse_seed(0, 16, 0, 1, answer(b'0101OK1011000000000000')),
    'bits_longer_than_asked': parse_seed(0, 5, 3, 1, answer(b'0101OK' + b'1' * 40)),
    'acknowledgement': parse_seed(1, 1, 1, 300, answer(b'0101OK')),
    'error': parse_seed(1, 1, 1, 300, answer(b'0101ER02')),
    'information': parse_seed(7, 40, 0, 300, answer(b'0101OKABC-123 V2')),
    'er_before_ok': parse_seed(1, 1, 1, 300, answer(b'ER01OK1234')),
    'no_end': parse_seed(1, 1, 1, 300, b'\x020101OK12XY34'),
    'two_ends': parse_seed(1, 1, 1, 300, answer(b'0101OKABCD') + answer(b'OKEF')),
}

for name, content in encode.items():
    write('encode', name, content)
for name, content in parse.items():
    write('parse', name, content)
