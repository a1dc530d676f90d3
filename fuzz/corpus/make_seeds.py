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
    # Long word answers, which the end search and the groups take 16
    # characters a round: 35 words, 145 (nearly all the receive buffer
    # holds), an ETX alone among the digits, an ETX right after a group.
    'words_35': parse_seed(1, 35, 100, 300, answer(b'0101OK' + b''.join(b'%04X' % (i * 0x9E37 & 0xFFFF)
                                                                         for i in range(35)))),
    'words_145': parse_seed(1, 99, 100, 300, answer(b'0101OK' + b'0123456789abcdefFEDCBA98' * 24 + b'7654')),
    'words_lone_etx': parse_seed(1, 35, 100, 300, answer(b'0101OK' + b'1234' * 9 + b'\x03' + b'5678' * 20)),
    'words_etx_after_group': parse_seed(1, 35, 100, 300, b'\x020101OK' + b'ABCD' * 8 + b'\x035C\x03\r'),
}

for name, content in encode.items():
    write('encode', name, content)
for name, content in parse.items():
    write('parse', name, content)


# --- the whole-driver target (fuzz/driver/steps.h gives the layout) ---------

def header(retry=0, delay=0, timeout=0, polled=0, keep=0, extra=0, max_bits=0, unit_address=0, init_type=0,
           timers_keep_running=0):
    return bytes([retry | delay << 3, timeout | polled << 3 | keep << 4 | extra << 5,
                  max_bits | unit_address << 2 | init_type << 4, timers_keep_running])


def open_port(h, units=4):
    return bytes([h << 4, units])


def failing_open(h, fault, units=4):
    return bytes([0x40 | h << 4, units, fault])


def close(h):
    return bytes([0x01, h])


def probe(h, station):
    return bytes([0x02, h, 0, station, 0])


WORDS, BITS, TEXT = 0, 2, 3
KIND = {'read': 0, 'write': 4, 'check': 7}


def request(what, h, unit, data_type, address, count, data=b'', width=None):
    width_byte = {None: 0 if data_type != BITS else 1, 16: 0, 1: 1, 8: 2}[width]
    if address == 0:
        address_bytes = bytes([1])
    elif 100 <= address < 116:
        address_bytes = bytes([2 | (address - 100) << 3])
    else:
        address_bytes = bytes([0x80]) + struct.pack('<I', address)
    count_bytes = bytes([count + 2]) if count <= 125 else bytes([0x80]) + struct.pack('<h', count)
    return bytes([0x03 | KIND[what] << 4, h, unit, data_type, width_byte]) + address_bytes + count_bytes + \
        bytes([0, 0]) + bytes(data)


def answer(h, shape=0, values=b'', pieces=1, cuts=(), how=0, stray=None):
    out = bytes([0x15 | (pieces - 1) << 6, h, how, shape]) + bytes(values)
    if how & 1:
        out += bytes([stray])
    return out + bytes(cuts)


def raw(h, text, framed=True, pieces=1, cuts=(), how=0):
    return bytes([(0x25 if framed else 0x05) | (pieces - 1) << 6, h, how, len(text)]) + text + bytes(cuts)


def time(ms):
    return bytes([0x07, ms // 5]) if ms < 0xF8 * 5 else bytes([0x07, {1000: 0xF8, 2000: 0xFA, 3000: 0xFB}[ms]])


def cancel(slot):
    return bytes([0x09, slot])


def flush(h):
    return bytes([0x0A, h, 0])


def remove_unit(h, unit):
    return bytes([0x1A, h, unit])


def receive_poll(h):
    return bytes([0x0B, h])


def statistics(h, clear=1):
    return bytes([0x0C, h, clear, 0])


def trace(h, mode=0):
    return bytes([0x1C, h, mode])


def fault(h, code):
    return bytes([0x0E, h, code])


SHORT_WRITE_5, READ_ERROR, CHUNK_3, CHECK_FAILS = 0x10, 0x05, 0x12, 0x07


SUBMIT_READ, CLOSE, CLOSE_AND_OPEN_OTHER, FLUSH, REGISTER_UNIT = range(5)


def on_next_completion(action, h, other=0):
    return bytes([0x19, action, h, other])


def words(*values):
    return b''.join(struct.pack('<H', v) for v in values)


# Slot numbers for cancel: 0 and 1 are kinds 0 and 16, then one per step
# that makes a request (opens, probes, reads, writes, flushes, ...).
ready = open_port(0) + probe(0, 1) + time(100) + time(1000) + time(100) + answer(0, 0, words(7))
driver = {
    'word_read': header() + ready + request('read', 0, 0, WORDS, 100, 4) + time(100) +
        answer(0, 0, words(0x1234, 0xABCD, 1, 2)),
    'word_read_split': header() + ready + request('read', 0, 0, WORDS, 100, 2) + time(100) +
        answer(0, 0, words(0x1234, 0xABCD), pieces=4, cuts=(1, 5, 9)),
    'bit_read_at_0': header() + ready + request('read', 0, 0, BITS, 0, 16) + time(100) + answer(0, 0, b'\x0d\x00'),
    'bit_read_short_answer': header() + ready + request('read', 0, 0, BITS, 5, 48) + time(100) +
        answer(0, 1, b'\xff\x00\xff\x00\xff'),
    'grouped_read': header() + ready + request('read', 0, 0, WORDS, 100, 2) + request('read', 0, 0, WORDS, 300, 1) +
        request('read', 0, 0, WORDS, 110, 3) + time(100) + answer(0, 0, words(1, 2, 3, 4, 5, 6)),
    'text_read': header() + ready + request('read', 0, 0, TEXT, 0, 1) + time(100) + answer(0, 0, bytes([12]) + b'ABC-123 V2.0'),
    'word_write': header() + ready + request('write', 0, 0, WORDS, 200, 2, words(0x1234, 0xFFFF)) + time(100) +
        answer(0),
    'bit_write_er': header() + ready + request('write', 0, 0, BITS, 10, 5, b'\x0d') + time(100) + answer(0, 0x10, b'\x02'),
    'grouped_write': header() + ready + request('write', 0, 0, WORDS, 100, 1, words(0xFF)) +
        request('write', 0, 0, WORDS, 500, 2, words(1, 2)) + time(100) + answer(0),
    'probe_unanswered': header() + open_port(0) + probe(0, 5) + time(3000) + time(3000) + statistics(0),
    'retry_then_answer': header() + ready + request('read', 0, 0, WORDS, 100, 1) + time(100) + time(1000) +
        time(100) + answer(0, 0, words(42)),
    'bad_checksum_then_timeout': header() + ready + request('read', 0, 0, WORDS, 100, 1) + time(100) +
        raw(0, b'\x020101OK0001FF\x03\r', framed=False) + time(3000),
    'stray_before_stx': header() + ready + request('read', 0, 0, WORDS, 100, 1) + time(100) +
        answer(0, 0, words(9), how=1, stray=0x30),
    'two_answers': header() + ready + request('read', 0, 0, WORDS, 100, 1) + request('read', 0, 0, BITS, 3, 8) +
        time(100) + answer(0, 0, words(9), how=2) + time(100) + answer(0, 0, b'\x01'),
    'short_write': header() + ready + fault(0, SHORT_WRITE_5) + request('read', 0, 0, WORDS, 100, 1) + time(100) +
        raw(0, b'0101OK1111') + fault(0, 0) + request('read', 0, 0, WORDS, 101, 1) + time(200) +
        raw(0, b'0101OK2222'),
    'read_error': header() + ready + fault(0, READ_ERROR) + request('read', 0, 0, WORDS, 100, 1) + time(100) +
        answer(0, 0, words(5)) + fault(0, 0x01) + time(1000) + time(100) + answer(0, 0, words(6)),
    'chunked_reads': header() + ready + fault(0, CHUNK_3) + request('read', 0, 0, WORDS, 100, 3) + time(100) +
        answer(0, 0, words(1, 2, 3)) + receive_poll(0) + receive_poll(0),
    'cancel_and_flush': header() + ready + request('read', 0, 0, WORDS, 100, 1) + request('read', 0, 0, WORDS, 101, 1) +
        request('write', 0, 0, WORDS, 102, 1, words(3)) + cancel(5) + time(100) + cancel(6) + flush(0) + time(1000),
    'remove_unit': header() + ready + request('read', 0, 0, WORDS, 100, 1) + time(100) + remove_unit(0, 0) +
        request('read', 0, 0, WORDS, 100, 1),
    'close_and_reopen': header() + ready + request('read', 0, 0, WORDS, 100, 1) + close(0) + open_port(0) +
        probe(0, 1) + time(1100) + time(1000) + answer(0, 0, words(7)) + time(100) + answer(0, 0, words(8)),
    'two_ports': header() + open_port(0) + open_port(1, 2) + probe(0, 1) + probe(1, 2) + time(1100) + time(1000) +
        answer(0, 0, words(1)) + answer(1, 0, words(2)) + request('read', 1, 0, WORDS, 100, 1) +
        request('read', 0, 0, BITS, 0, 3) + time(100) + answer(1, 0, words(3)) + answer(0, 0, b'\x05'),
    'polled_receive': header(polled=1) + open_port(0) + probe(0, 1) + time(1100) + time(100) +
        answer(0, 0, words(7), how=4) + receive_poll(0) + request('read', 0, 0, WORDS, 100, 1) + time(100) +
        answer(0, 0, words(4), how=4) + receive_poll(0),
    'transmit_delay': header(delay=4) + ready + request('read', 0, 0, WORDS, 100, 1) + time(100) + time(50) +
        answer(0, 0, words(4)),
    'failing_opens': header() + failing_open(0, 0) + failing_open(0, 1) + failing_open(0, 2) + failing_open(0, 3) +
        open_port(0) + probe(0, 1) + fault(0, CHECK_FAILS) + time(2000),
    'traced': header(extra=1) + ready + trace(0, 0) + request('read', 0, 0, WORDS, 100, 1) + time(100) +
        answer(0, 0, words(4), pieces=2, cuts=(3,)) + trace(0, 2) + statistics(0, 1),
    'unit_check_and_queries': header() + ready + request('check', 0, 0, WORDS, 0, 1) + time(100) +
        answer(0, 0, words(1)) + bytes([0x0D, 0, 2, 0, 2, 1, 0, 0]) + bytes([0x1D, 0, 1, 0, 2, 1, 0, 0]) +
        bytes([0x2D, 0, 1, 0, 1, 0, 0, 0]),
    'bits_256_write': header() + ready + request('write', 0, 0, BITS, 100, 256, bytes(range(32)), width=1) +
        time(100) + answer(0),
    'restart_from_completion': header() + open_port(0) + open_port(1) + probe(0, 1) + probe(1, 2) + time(1100) +
        time(1000) + answer(0, 0, words(1)) + answer(1, 0, words(2)) + request('read', 0, 0, WORDS, 100, 1) +
        on_next_completion(CLOSE_AND_OPEN_OTHER, 0, 2) + time(100) + time(3000) + time(1000) +
        request('read', 1, 0, WORDS, 100, 1) + time(100) + answer(1, 0, words(3)),
    'submit_from_completion': header() + open_port(0) + open_port(1) + probe(0, 1) + probe(1, 2) + time(1100) +
        time(1000) + answer(0, 0, words(1)) + answer(1, 0, words(2)) + request('read', 0, 0, WORDS, 100, 1) +
        on_next_completion(SUBMIT_READ, 1) + time(100) + answer(0, 0, words(5)) + time(100) + answer(1, 0, words(6)) +
        on_next_completion(FLUSH, 0) + request('read', 0, 0, WORDS, 100, 1) + time(100) + answer(0, 0, words(7)),
    'timers_left_running': header(delay=5, timers_keep_running=1) + ready + request('read', 0, 0, WORDS, 100, 1) +
        time(100) + time(100) + answer(0, 0, words(4)),
    'timers_restarted_long_delay': header(delay=7) + ready + request('read', 0, 0, WORDS, 100, 1) + time(1100) +
        answer(0, 0, words(4)),
    'overflow': header() + ready + request('read', 0, 0, WORDS, 100, 1) + time(100) +
        raw(0, b'0' * 250, framed=False) + raw(0, b'1' * 250, framed=False) + raw(0, b'2' * 250, framed=False) +
        time(3000),
}
for name, content in driver.items():
    write('driver', name, content)


# --- the receive-path target (fuzz/receive_fuzz.cpp reads this layout) ------

R_KIND = {'read': 0, 'write': 4, 'probe': 6, 'check': 7}
R_TYPE = {'words': 0, 'bits': 3, 'text': 5, 'other': 7}


def r_request(kind, data_type, address, count, unit=0, data=b''):
    shape = R_KIND[kind] | R_TYPE[data_type] << 3 | unit << 6
    address_byte = 0x80 if address == 0 else address - 100
    count_bytes = bytes([count + 1]) if count <= 22 else bytes([0x80]) + struct.pack('<H', count)
    return bytes([shape, address_byte]) + count_bytes + bytes(data)


def r_frame(*requests, stations=(1, 1, 2), short_write=None, early=(), waiting=b''):
    """early: bodies delivered (framed) before the write; waiting: characters
    left in the channel when the frame is written."""
    out = bytes([3]) + b''.join(bytes([s, 0]) for s in stations) + bytes([len(requests) - 1]) + b''.join(requests)
    out += bytes([len(early)]) + b''.join(bytes([len(body)]) + body for body in early)
    out += bytes([len(waiting)]) + waiting
    return out + bytes([0x0F | short_write << 4] if short_write is not None else [0])


def r_answer(shape=0, values=b'', pieces=1, cuts=(), chunk=0):
    return bytes([0x30 | (pieces - 1) << 6 | chunk, shape]) + bytes(values) + bytes(cuts)


def r_raw(text, framed=True, pieces=1, cuts=(), read_error=False):
    flags = (0x10 if framed else 0) | (pieces - 1) << 6 | (0x0C if read_error else 0)
    return bytes([flags, len(text)]) + text + bytes(cuts)


def r_cancel(member, text=b''):
    return bytes([0x20, member, len(text)]) + text


receive = {
    'word_read': r_frame(r_request('read', 'words', 100, 2)) + r_answer(0, words(0x1234, 0xABCD)),
    'grouped_read': r_frame(r_request('read', 'words', 100, 2), r_request('read', 'words', 130, 1),
                            r_request('read', 'words', 110, 3)) + r_answer(0, words(1, 2, 3, 4, 5, 6)),
    'grouped_short_answer': r_frame(r_request('read', 'words', 100, 2), r_request('read', 'words', 101, 2)) +
        r_answer(1, words(1, 2, 3)),
    'grouped_two_stations': r_frame(r_request('read', 'words', 100, 2), r_request('read', 'words', 104, 1, unit=2),
                                    r_request('read', 'words', 102, 2)) + r_answer(0, words(5, 6, 7, 8)),
    'bit_read_at_0': r_frame(r_request('read', 'bits', 0, 16)) + r_answer(0, b'\x0d\x00'),
    'bit_read_short': r_frame(r_request('read', 'bits', 105, 20)) + r_answer(1, b'\xff\x0f\x03'),
    'text_read': r_frame(r_request('read', 'text', 100, 1)) + r_answer(0, bytes([10]) + b'ABC-123 V2'),
    'word_write': r_frame(r_request('write', 'words', 100, 2, data=words(0x1234, 0xFFFF))) + r_answer(0),
    'write_error': r_frame(r_request('write', 'bits', 110, 5, data=b'\x0d')) + r_answer(0x10, b'\x02'),
    'grouped_write': r_frame(r_request('write', 'words', 100, 1, data=words(0xFF)),
                             r_request('write', 'words', 120, 2, data=words(1, 2))) + r_answer(0),
    'probe': r_frame(r_request('probe', 'words', 100, 1)) + r_answer(0, words(7)),
    'short_write': r_frame(r_request('read', 'words', 100, 1), short_write=3) + r_answer(0, words(9)),
    'bad_then_good': r_frame(r_request('read', 'words', 100, 1)) + r_raw(b'\x020101OK0001FF\x03\r', framed=False) +
        r_answer(0, words(1)),
    'split_four': r_frame(r_request('read', 'words', 100, 3)) + r_answer(0, words(1, 2, 3), pieces=4, cuts=(1, 7, 12)),
    'chunked': r_frame(r_request('read', 'words', 100, 1)) + r_answer(0, words(4), chunk=3) + b'\x03\x00' * 8,
    'read_error': r_frame(r_request('read', 'words', 100, 1)) + r_raw(b'0101OK0004', read_error=True) +
        r_answer(0, words(4)),
    'stray_then_answer': r_frame(r_request('read', 'words', 100, 1)) + r_raw(b'\x30', framed=False) + r_answer(0, words(4)),
    'answer_then_stale': r_frame(r_request('read', 'words', 100, 1)) + r_answer(0, words(4)) + r_answer(0, words(5)),
    'etx_cr_early': r_frame(r_request('read', 'words', 100, 1)) + r_raw(b'\x03\r\x03\r0101OK1234', framed=True),
    'answer_before_write': r_frame(r_request('read', 'words', 100, 1), early=[b'0101OKBEEF']) +
        r_answer(0, words(0x2222)),
    'stale_at_write': r_frame(r_request('read', 'words', 100, 1), waiting=b'\x020101OK111187\x03\r') +
        r_answer(0, words(0x2222)),
    'cancel_in_group': r_frame(r_request('read', 'words', 100, 2), r_request('read', 'words', 103, 1),
                               r_request('read', 'words', 110, 2)) + r_cancel(1) + r_answer(0, words(1, 2, 3, 4, 5)),
    'cancel_all': r_frame(r_request('read', 'words', 100, 1)) + r_cancel(0) + r_answer(0, words(1)),
    'overlong': r_frame(r_request('read', 'words', 100, 1)) + r_raw(b'0' * 255, framed=False) +
        r_raw(b'1' * 255, framed=False) + r_raw(b'2' * 120, framed=False) + r_answer(0, words(4)),
}
for name, content in receive.items():
    write('receive', name, content)
