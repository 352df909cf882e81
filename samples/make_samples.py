#!/usr/bin/env python3
"""Writes the small SPHERE files shipped in samples/ (deterministic).

A half second of a speech-like signal: a few harmonics of a gliding pitch
under a syllable-rate envelope, in the codings the converter handles.
"""
import math
import struct

RATE = 16000


def signal(n, rate, seed):
    out = []
    for i in range(n):
        t = i / rate
        f0 = 120 + 40 * math.sin(2 * math.pi * 1.5 * t + seed)
        env = 0.5 * (1 - math.cos(2 * math.pi * 4 * t)) if t < 0.5 else 0.0
        v = sum(math.sin(2 * math.pi * f0 * k * t + seed * k) / k for k in range(1, 6))
        out.append(int(max(-32768, min(32767, 9000 * env * v))))
    return out


def ulaw(x):
    sign = 0x80 if x < 0 else 0
    x = min(abs(x), 32635) + 132
    exp = max(0, x.bit_length() - 8)
    mant = (x >> (exp + 3)) & 0x0F
    return ~(sign | (exp << 4) | mant) & 0xFF


def alaw(x):
    sign = 0x80 if x >= 0 else 0
    x = min(abs(x), 32767) >> 3
    if x < 32:
        code = x >> 1
    else:
        seg = x.bit_length() - 5
        code = (seg << 4) | ((x >> seg) & 0x0F)
    return (sign | code) ^ 0x55


def header(fields):
    text = "NIST_1A\n   1024\n" + "".join(f + "\n" for f in fields) + "end_head\n"
    return text.encode().ljust(1024, b" ")


def write(name, fields, data):
    with open(name, "wb") as f:
        f.write(header(fields) + data)


def fields(channels, n, rate, nbytes, order, coding):
    return [f"database_id -s7 samples", f"channel_count -i {channels}", f"sample_count -i {n}",
            f"sample_rate -i {rate}", f"sample_n_bytes -i {nbytes}",
            f"sample_byte_format -s{len(order)} {order}", f"sample_coding -s{len(coding)} {coding}"]


n = RATE // 2
left, right = signal(n, RATE, 0.0), signal(n, RATE, 1.3)
write("speech16_01.sph", fields(1, n, RATE, 2, "01", "pcm"), struct.pack(f"<{n}h", *left))
stereo = [v for pair in zip(left, right) for v in pair]
write("stereo16_10.sph", fields(2, n, RATE, 2, "10", "pcm"), struct.pack(f">{2 * n}h", *stereo))
tel = signal(4000, 8000, 0.7)
write("phone_ulaw.sph", fields(1, 4000, 8000, 1, "1", "ulaw"), bytes(ulaw(v) for v in tel))
write("phone_alaw.sph", fields(1, 4000, 8000, 1, "1", "alaw"), bytes(alaw(v) for v in tel))
