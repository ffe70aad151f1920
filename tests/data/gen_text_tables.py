#!/usr/bin/env python3
"""Generates the golden tables for the text and number-form conventions in src/base.

Run once from the repository root (python3 tests/data/gen_text_tables.py); the tests read only
the generated files. Odd code points are kept out of the data files: texts are stored as JSON
with \\u escapes (ensure_ascii) and doubles as their 64-bit patterns in hex.
"""

import json
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def write_doubles():
    named = [
        0.0, -0.0, 1e16, -1e16, 9999999999999998.0, 1e-05, 0.0001, 1.5e-07,
        1.2345678901234568e+17, 3.93, -1500.0, float("inf"), float("-inf"), float("nan"),
        5e-324, -5e-324, 1.7976931348623157e308, 2.2250738585072014e-308, 0.1, 0.2, 0.30000000000000004,
        1.0, -1.0, 100.0, 123456789.0, 1e15, 1e17, 1.5e16, 123456789012345.67, 0.001, 0.00012345,
        9.999999999999999e-05, 1e22, 1e23, 1e100, 1e-100, 2.5, 1/3, 2/3, 1e-7, 12345678.9,
        4503599627370496.5, 9007199254740993.0, 1e-4, 0.5, 1e300, 1.23e-310,
    ]
    rng = random.Random(20261216)
    values = list(named)
    for _ in range(1500):  # arbitrary bit patterns: every magnitude and digit count
        x = struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
        values.append(x)
    for _ in range(1500):  # the everyday range, where the layout switches
        values.append(rng.uniform(-1, 1) * 10 ** rng.randint(-8, 20))
    for _ in range(300):  # short decimal inputs such as prices
        values.append(round(rng.uniform(-10000, 10000), rng.randint(0, 6)))
    with open(os.path.join(HERE, "format_double.txt"), "w", newline="\n") as f:
        f.write("# 64-bit pattern in hex, then the shortest decimal form\n")
        for x in values:
            f.write("%016x %s\n" % (bits(x), repr(x)))


if __name__ == "__main__":
    write_doubles()
