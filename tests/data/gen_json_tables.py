#!/usr/bin/env python3
"""Generates the golden tables of the JSON dialect in src/base.

Run once from the repository root (python3 tests/data/gen_json_tables.py); the tests read only
the generated files.

json_dump.txt: one value a line, tab-separated: the value as pure-ASCII JSON (the test reads it
with our reader), then the hex UTF-8 bytes of the state file (two-space indent, ",", ": ", CR LF
line breaks, final CR LF), the audit form (", ", ": "), the canonical form (sorted keys, ",",
":") and the request form (", ", ": ", ASCII only).

json_decode_errors.txt: one refused text a line: its bytes in hex, "unicode" or "json", and the
message the reference reader gives.
"""

import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

VALUES = [
    {},
    [],
    [[]],
    {"a": [], "b": {}, "c": [[], {}], "d": [{}], "e": {"f": []}},
    {"message_template": "{instrument} {confirm_token} \u314e\u3148", "name": "\uae40\ud2b8\ub808\uc774\ub354"},
    "\U0001F600",
    ["a\U0001F600b", "\U00010000", "\U0010FFFF", "\uffff", "\u0100"],
    "\x00\x01\x1f\x7f\b\f\n\r\t\"\\/ end",
    ["\u2028", "\u2029", "\ufeff", "\u0085", "\u00e9", "\u00a0"],
    [-0.0, 0.0, 1e16, 1e-05, 2.0, 1.5e-07, 1e100, 0.1, 3.93, 100.0, -1500.0, 0.0001,
     1.2345678901234568e17, 5e-324, 1.7976931348623157e308],
    [float("nan"), float("inf"), float("-inf")],
    {"threshold": float("nan"), "last_pnl": float("-inf")},
    [0, -1, 1, 2**63 - 1, -2**63, 2**64 - 1, 2**63],
    {"b": 1, "a": "\u00e9", "B": 2, "_": 3, "\u00e9": 4, "\uac00": 5, "\U0001F600": 6, "\uff46": 7, "": 8},
    {"z": {"y": 1, "x": [3, {"b": 1, "a": 2}]}, "a": None, "m": [True, False, None]},
    {"state": "STOPPED", "watcher_pid": None, "heartbeat_at": "2026-03-15T09:30:05+09:00",
     "instrument": "KTB 10Y", "looking_for": "BID", "required_qty": 100, "last_quote": None,
     "last_pnl": -12.5, "threshold": 0.0, "last_action": "(09:05:07) Stopped",
     "last_error": None, "profile_version": 7, "engine_version": "0.3.9"},
    "text",
    1,
    1.5,
    None,
    True,
    "",
    [[[1, [2, {"k": [3]}]]]],
]

DECODE_ERRORS = [
    b"",
    b"   ",
    b"\xef\xbb\xbf{}",
    b"{}x",
    b"{} {}",
    b"[1,]",
    b'{"a":1,}',
    b'{"a" 1}',
    b'{"a":1 "b":2}',
    b"{1:2}",
    b"[1 2]",
    b'"abc',
    b'"a\nb"',
    b'"tab\there"',
    b'"\\x"',
    b'"\\u12"',
    b'"\\u12G4"',
    b'"\\ud800\\u12"',
    b'"ab\\',
    b"nul",
    b"-",
    b"01",
    b"1.",
    b".5",
    b"+1",
    b"-NaN",
    b"NAN",
    b"inf",
    b"tru",
    b"[",
    b"{",
    b'{"a"',
    b'{"a":',
    b"\n\n  x",
    '["\uac00\ud55c", x]'.encode(),
    b"1e",
    b"[1e5x]",
    b"\xff",
    b'"\xc3"',
    b'"\xed\xa0\x80"',
    b"\xc0\xaf",
    b'["ok", "\xe2\x82"]',
]


def hexof(text):
    return text.encode("utf-8").hex()


def write_dumps():
    with open(os.path.join(HERE, "json_dump.txt"), "w", newline="\n") as f:
        for v in VALUES:
            state = json.dumps(v, indent=2, separators=(",", ": "), ensure_ascii=False) + "\n"
            state = state.replace("\n", "\r\n")  # text mode on Windows
            audit = json.dumps(v, ensure_ascii=False)
            canonical = json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
            request = json.dumps(v, separators=(", ", ": "))
            f.write("\t".join([json.dumps(v), hexof(state), hexof(audit), hexof(canonical),
                               hexof(request)]) + "\n")


def write_decode_errors():
    with open(os.path.join(HERE, "json_decode_errors.txt"), "w", newline="\n") as f:
        for raw in DECODE_ERRORS:
            try:
                json.loads(raw.decode("utf-8"))
            except UnicodeDecodeError as e:
                kind, message = "unicode", str(e)
            except json.JSONDecodeError as e:
                kind, message = "json", str(e)
            else:
                raise SystemExit("accepted: %r" % raw)
            f.write("\t".join([raw.hex() or "-", kind, message]) + "\n")


if __name__ == "__main__":
    write_dumps()
    write_decode_errors()
