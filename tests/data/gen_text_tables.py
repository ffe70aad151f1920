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


def code_point_ranges(pred):
    ranges, start = [], None
    for cp in range(0x110000 + 1):
        hit = cp <= 0x10FFFF and pred(cp)
        if hit and start is None:
            start = cp
        elif not hit and start is not None:
            ranges.append([start, cp - 1])
            start = None
    return ranges


def changed_by(method):
    table = []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        mapped = getattr(c, method)()
        if mapped != c:
            table.append([cp, mapped])
    return table


SPACES = "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f \x85\xa0\u1680" + "".join(
    chr(c) for c in range(0x2000, 0x200B)) + "\u2028\u2029\u202f\u205f\u3000"

TEXTS = [
    "", "plain", "it's", 'say "hi"', "both ' and \"", "back\\slash", "\t\n\r", "\x00",
    "a\x1cb", "\x7f", "\xa0", "\xad", "\u3000", "\u200b", "\ufeff", "\ue000", "\U0010ffff",
    "\u0378", "\U000e0080", "\ud55c\uad6d\uc5b4 \u314e\u3148", "\U0001f600", "caf\xe9",
    "\x85\u2028\u2029", "\x1b[0m", "\u00ff\u0100", "\U00010000", "25-10 93+",
    "\uc0ac\uc790", "'", '"', "\\'\"", "\u061c\u200e", "\U000f0000", "\U0001d400",
    "\u0300", "\ufffd", "\uffff", "\U0001fffe",
]

STRIP = [
    "", " ", "  12  ", SPACES + "x y" + SPACES, "\u200bx\u200b", "\ufeffx\ufeff",
    "\u3000\uc0ac\uc790\u3000", "a\tb", "\r\n", "\x1c\x1f\x85a", "\xa0\u202f\u205f",
]

LINES = [
    "", "a", "a\n", "a\nb", "a\r\nb", "a\r\rb", "a\n\r", "\n", "\n\n", "a\x0bb\x0cc",
    "a\x1cb\x1dc\x1ed\x1fe", "a\x85b\u2028c\u2029d", "a\r", "x\r\n\r\ny", "\ud55c\n\uad6d",
]

CASES = [
    "\xdf", "\ufb01", "\u0149", "\u03a3", "\u039f\u0394\u039f\u03a3", "\u039f\u0394\u039f\u03a3 \u03a3\u039f",
    "A\u03a3", "\u03a3A", "A\u03a3.", "\u0130", "\u0131", "i", "\ud55c\uad6d\uc5b4",
    "\uff21\uff42\uff43", "\uff41", "Stra\xdfe", "\u01c5", "\u1e9e", "\u0587", "\u1f80",
    "bid", "Offer", "\u0390", "\U00010400", "\U00010428", "abc\xe9XYZ",
]

INTS = [
    " 12 ", "+5", "-0", "\uff11\uff12", "12.0", "abc", "", "1e5", "007", "-42",
    "\u0661\u0662", "1\uff12", "+", "-", "- 5", "5 5", "\u3000 7\u3000", "\t-3\n", "0x10",
    "1_000", "9223372036854775807", "-9223372036854775808", "\u0967\u0966", "\u00b2", "\u2155",
    "\u2460", "\x85 8 \xa0", "\u200b1", "++1", "--1", "1-", "x" * 300, "\uac00" * 250,
    "1" * 30 + "x",
]

FLOATS = [
    " 12 ", "+5", "-0", "\uff11\uff12", "12.0", "abc", "", "1e5", "  nan ", "-Infinity",
    "infinity", "1_000", "99999999999999999999", "inf", "-inf", "+nan", "-nan", "NaN", "iNf",
    "infinit", "infinityy", "nan1", "1.", ".5", ".", "1e", "e5", "1E+05", "1e-5", "-1.5e-07",
    "3.93", "1e400", "-1e400", "1e-400", "-1e-400", "4.9e-324", "2.5e-324", "2.4e-324",
    "1.7976931348623157e308", "1.7976931348623159e308", "0.1", "\uff11\uff0e\uff15",
    "\uff11.\uff15", "\u0661.\u0665e\u0662", "1e+", "1.5e-", "++1", "0x10", "1,5",
    "\u3000-2.5\u3000", "0000.000e0000", "1" * 400, "0." + "0" * 400 + "1", "1e99999999999999999999",
    "1e-99999999999999999999", "0e99999999999999999999", "9007199254740993",
    "2.2250738585072011e-308", "- 1", "1 e5", "in f", "\u00b2",
]


def read_int(text):
    # Only a plain optionally signed run of decimal digits reads as an integer: the digit
    # separator "_" that int() also takes is not part of the accepted form.
    if "_" in text:
        return None
    try:
        return int(text)
    except ValueError:
        return None


def read_float(text):
    if "_" in text:
        return None
    try:
        return "%016x" % bits(float(text))
    except ValueError:
        return None


def failure_message(read, text, fallback):
    # The reader's own message; for texts it reads but we refuse, the message it gives others.
    try:
        read(text)
    except ValueError as e:
        return str(e)
    return fallback + repr(text)


def write_texts():
    tables = {
        "unicode_version": __import__("unicodedata").unidata_version,
        "printable": code_point_ranges(lambda cp: chr(cp).isprintable()),
        "space": code_point_ranges(lambda cp: chr(cp).isspace()),
        "digits": [[cp, __import__("unicodedata").decimal(chr(cp))]
                   for cp in range(0x110000) if chr(cp).isdecimal()],
        "upper": changed_by("upper"),
        "lower": changed_by("lower"),
        "quote": [[t, repr(t), ascii(t)] for t in TEXTS],
        "quote_list": [[["a", "it's", "\t"], repr(["a", "it's", "\t"])], [[], repr([])]],
        "strip": [[t, t.strip()] for t in STRIP],
        "split_lines": [[t, t.splitlines()] for t in LINES],
        "case": [[t, t.upper(), t.lower()] for t in CASES],
        "read_int": [[t, read_int(t), None if read_int(t) is not None else failure_message(int, t, "invalid literal for int() with base 10: ")]
                     for t in INTS],
        "read_number": [[t, read_float(t),
                         None if read_float(t) is not None else failure_message(float, t, "could not convert string to float: ")]
                        for t in FLOATS],
    }
    with open(os.path.join(HERE, "text_tables.json"), "w", newline="\n") as f:
        json.dump(tables, f, ensure_ascii=True, indent=0)
        f.write("\n")


if __name__ == "__main__":
    write_doubles()
    write_texts()
