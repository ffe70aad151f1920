#!/usr/bin/env python3
"""Generates the golden table of the quote parser over many tricky chat lines.

Run once from the repository root (python3 tests/data/gen_quote_lines.py); the tests read only
the generated file. The reference below is the grammar written with this language's own regular
expressions, whose white space, digits, "." and "$" are the rules the parser follows.

quote_lines.txt: one case a line, tab-separated: the line's UTF-8 bytes in hex, the target in hex,
the required quantity, then "-" when the line is no quote, or: the raw line in hex, the raw token
in hex, the yield in its shortest form, the side, the quantity, the sender in hex ("-" when
absent) and the timestamp as hh:mm:ss ("-" when absent).
"""

import os
import random
import re

HERE = os.path.dirname(os.path.abspath(__file__))

SENDER_TS = re.compile(
    r"^\s*(?P<sender>.+?)\s*\((?P<ts>\d{1,2}:\d{2}(?::\d{2})?)\)\s*[:：]\s*(?P<body>.*)$")
PRICE_SIDE = re.compile(r"^\s+(?P<price>\d{2,3})\s*(?P<side>[+-]|사자|팔자)\s*")
QTY = re.compile(r"^(?P<num>\d+)\s*억?")
SIDES = {"+": "BUY", "사자": "BUY", "-": "SELL", "팔자": "SELL"}


def extract_meta(line):
    m = SENDER_TS.match(line)
    if not m:
        return None, None
    sender = m.group("sender").strip() or None
    parts = [int(p) for p in m.group("ts").split(":")]
    h, mi, s = parts[0], parts[1], parts[2] if len(parts) == 3 else 0
    ts = None if h > 23 or mi > 59 or s > 59 else "%02d:%02d:%02d" % (h, mi, s)
    return sender, ts


def parse(line, target, yield_prefix, required_qty):
    if not line or not line.strip():
        return None
    t = re.compile(r"(?<![\d-])" + re.escape(target) + r"(?![\d-])").search(line)
    if not t:
        return None
    sender, ts = extract_meta(line)
    after = line[t.end():]
    ps = PRICE_SIDE.match(after)
    if not ps:
        return None
    rest = after[ps.end():].strip()
    qty = 100
    if rest and rest[0] not in "(*":
        q = QTY.match(rest)
        if not q:
            return None
        tail = rest[q.end():].strip()
        if tail and tail[0] not in "(*":
            return None
        qty = int(q.group("num"))
    if qty != required_qty:
        return None
    price = ps.group("price")
    n = int(price)
    value = yield_prefix + (n / 100.0 if len(price) == 2 else n / 1000.0)
    return (line.strip(), ps.group(0).strip(), repr(value), SIDES[ps.group("side")], qty,
            sender, ts)


TOKENS = ["25-10", "25-10", " ", " ", "  ", "\u3000", "\u00a0", "\t", "\n", "(", "(", ")", ":",
          "\uff1a", "09", "9", "15", "02", "45", "455", "4", "+", "-", "사자", "팔자", "억", "50",
          "A", "딜러", "*", "\uff10\uff15", ".", "x", "(09:15)", "(9:15:02)", " : ", "1", "0",
          "(25:10)", "\u200b", "\x1f", "\u0660\u0665"]

SENDERS = ["딜러A", "A (B)", "", " ", "  ", "\n", "A\nB", "(", "((", "A (9:1)", "25-10", "x  y"]
TIMES = ["(09:15)", "(9:15:02)", "(25:10)", "(09:60)", "(\uff10\uff19:\uff11\uff15)", "(1:2)",
         "(123:45)", "(09:15:0)", "( 09:15)", "(09:15 )", "(\u0669:\u0661\u0665)"]
COLONS = [":", "\uff1a", " : ", "  \uff1a  ", "", ";", "\n:", ":\n", " :\u3000"]
BODIES = ["25-10 45+", "25-10  455 팔자 50억", "25-10 45 + 50 억 (확인)", "25-10 45+50",
          "25-10 45+ (장내)", "25-10 45+ abc", "25-10\u300045+", "25-10 45+\n", "25-10 45+\nx",
          "\n25-10 45+", "x (09:16): 25-10 45+", "25-10 45+ 050억", "25-10 45+ 50 *확인"]


def random_line(rng):
    if rng.random() < 0.5:
        return "".join(rng.choice(TOKENS) for _ in range(rng.randint(1, 14)))
    parts = [rng.choice(["", " ", "  ", "\n", " \n "]), rng.choice(SENDERS),
             rng.choice(["", " ", "   ", "\n"]), rng.choice(TIMES), rng.choice(COLONS),
             rng.choice(BODIES)]
    if rng.random() < 0.3:
        i = rng.randrange(len(parts) + 1)
        parts.insert(i, rng.choice(TOKENS))
    return "".join(parts)


def adversarial_lines():
    """Long runs that a backtracking matcher handles slowly; kept short enough for this one."""
    lines = []
    for n in (200, 700):
        blanks = " " * n
        lines += [
            "딜러" + blanks + "A" + blanks + "(09:15): 25-10 45+",
            blanks + "딜러 (09:15): 25-10 45+",
            "딜러 (09:15)" + blanks + ":" + blanks + "25-10 45+",
            "딜러" + blanks + "25-10 45+",
            "딜러" + blanks + "\n" + blanks + "(09:15): 25-10 45+",
            "(" * n + "09:15): 25-10 45+",
            "A" + " (09:15)" * (n // 8) + ": 25-10 45+",
            "A" + " (09:15): x\n" * (n // 12) + "25-10 45+",
            "A" + " (09:15):" * (n // 9) + " 25-10 45+",
            "25-10" + blanks + "45+" + blanks + "50억" + blanks,
            "\u3000" * n + "(09:15): 25-10 45+",
            "\n" * n + " (09:15): 25-10 45+",
        ]
    return lines


def main():
    rng = random.Random(20261217)
    cases = []
    seen = set()
    for line in adversarial_lines() + [random_line(rng) for _ in range(6000)]:
        if line in seen:
            continue
        seen.add(line)
        target = "25-10" if rng.random() < 0.9 else rng.choice(["", "A", "(09:15)"])
        qty = rng.choice([100, 100, 50])
        cases.append((line, target, qty, parse(line, target, 3.0, qty)))
    with open(os.path.join(HERE, "quote_lines.txt"), "w", newline="\n") as f:
        for line, target, qty, q in cases:
            row = [line.encode().hex() or "", target.encode().hex(), str(qty)]
            if q is None:
                row.append("-")
            else:
                raw_line, raw_token, value, side, quantity, sender, ts = q
                row += [raw_line.encode().hex(), raw_token.encode().hex(), value, side,
                        str(quantity), "-" if sender is None else sender.encode().hex(),
                        ts or "-"]
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
