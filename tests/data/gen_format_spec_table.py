#!/usr/bin/env python3
"""Generates the golden table of the message template's format specifications.

Run once from the repository root (python3 tests/data/gen_format_spec_table.py); the tests read
only the generated file. Each case formats one value with '{x:SPEC}'.format(x=value) (or a
conversion, '{x!C:SPEC}'); "out" is the result, or null when the formatting fails. Texts are
stored with \\u escapes and doubles as their 64-bit patterns in hex.
"""

import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


TEXTS = ["25-10", "93+ 50\uc5b5", "", "a'b", "\u314e\u3148\ttab"]
INTS = [0, 50, -50, 100, 1234567, -1234567, 65, 255, 0x1F600, 9223372036854775807,
        -9223372036854775808, 1114112]
DOUBLES = [3.45, 3.245, -1234567.5, 0.0, -0.0, 1e16, 1.5e-07, 123456789.123, 0.125, 2.5, 0.5,
           1e-05, 0.0001, 99.995, 1e300, 1234.5, 100.0, 10.0, 3.0, 1e22, 0.1, -0.0001,
           float("nan"), -float("nan"), float("inf"), float("-inf"), 5e-324, 9.5, 1e15]

SPECS = [
    "", "s", "10", "<10", ">10", "^10", "^11", "*^11", "=10", "+", "-", " ", "#", "0", "05",
    "010", "010,", "08,", "06,", "07,", "0=10,", "x=10,", ",", "_", ",.2f", "_.2f", ".2f",
    ".0f", ".3f", "#.0f", "f", "F", "e", "E", ".2e", ".0e", "#.0e", "g", "G", ".3g", "#g",
    "#.3g", ".0g", ".1g", ".15g", ".17g", "n", ".2n", "%", ".1%", ".0%", ",%", "d", "b", "o",
    "x", "X", "#x", "#X", "#010x", "#b", "#o", "_x", "_b", "_o", ",x", ",d", "_d", ",b", "c",
    "5c", "05c", "<5c", "+c", "#c", ".2", ".1", ".3", ".10", "#.1", "10.4", "+.2f", " .2f",
    "=+10.2f", "0=10", "x<10", "\u314e^9", ".3s", "5.2s", "-^10", ",.3g", ",g", ",e", ",n",
    "_n", "+d", " d", "+,d", "0>5", "0<5", "<05", "^010", "+010.3f", "-010.3f", " 010.3f",
    "+010", "010.3%", ".20f", ".30e", ".1e", "+g", "+e", "+n", "=", "==5", "<<5", "{", "z", "z.0f", "+z.1e", "z%", "z.0%", "zd", "zs",
    "z.2f", ",,", ",_", "_,", ".", ".f", "10.", "2f3", "\uff10\uff15", "\uff15",
    "s5", "ds", "=5s", "+s", "#s", ",s", "_s", "010s", "0^7", "x^-5",
    "#010.3g", "#.0%", "#e", "#f", "#%", "#n", "#5", "#,", "#_x", "08_", "09_x", "#09_b",
]


def case(kind, value, spec, conv=None):
    field = "{x" + ("!" + conv if conv else "") + (":" + spec if spec else "") + "}"
    try:
        out = field.format(x=value)
    except (ValueError, OverflowError, TypeError, KeyError, IndexError):
        out = None
    if kind == "double":
        stored = bits(value)
    else:
        stored = value
    return {"kind": kind, "value": stored, "conv": conv or "", "spec": spec, "out": out}


def main():
    cases = []
    for spec in SPECS:
        for t in TEXTS:
            cases.append(case("text", t, spec))
        for i in INTS:
            cases.append(case("int", i, spec))
        for d in DOUBLES:
            cases.append(case("double", d, spec))
    for conv in ["s", "r", "a"]:
        for spec in ["", ">12", "^9", ".3"]:
            for t in TEXTS:
                cases.append(case("text", t, spec, conv))
            for i in INTS[:4]:
                cases.append(case("int", i, spec, conv))
            for d in DOUBLES[:8] + [float("nan"), float("inf")]:
                cases.append(case("double", d, spec, conv))
    with open(os.path.join(HERE, "format_spec.json"), "w", encoding="ascii") as f:
        f.write("[\n")
        f.write(",\n".join(json.dumps(c, ensure_ascii=True) for c in cases))
        f.write("\n]\n")


if __name__ == "__main__":
    main()
