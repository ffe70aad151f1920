#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (fuzz/corpus/<target>/) from the examples the
tests and the demo use. Run from the repository root; the fuzz runs read only the files."""

import hashlib
import json
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")


def write(target, data):
    if isinstance(data, str):
        data = data.encode()
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def table(name):
    with open(os.path.join(ROOT, "tests", "data", name), encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


QUOTE_LINES = [
    "딜러A (09:15:02) : 25-10 45+", "딜러A (9:15)：25-10  455 팔자 50억", "25-10 45 + 50 억 (확인)",
    "25-10 45 +50억(확인) 추가", "25-10 45+50", "25-10 45+ (장내)", "25-10 45+ (50억", "25-10 45+ *",
    "25-10 45+ 50 *확인", "25-10 45+ 050억", "25-10 45+ 100억", "25-10 05-", "25-10 995사자",
    "25-10 ４５+", "A (B) (09:15): 25-10 45+", "딜러A (25:10): 25-10 45+",
    "딜러A (09:15) 25-10 45+", "25-10\u300045+", "  (09:15): 25-10 45+", "25-10 45+ 50억원",
    "25-10 45+ 1.5억", "25-10 45+ abc", "25-10 4545+", "25-10, 45+", "125-10 45+",
    "X-25-10 45+", "25-10 30사자 25-10 45+", "25-10 담당 (09:15): 25-10 45+",
    "딜러\nB (09:15): 25-10 45+", "딜러A (09:15): 25-10 45+\n", "딜러A (０９:１５): 25-10 45+",
    "딜러" + " " * 64 + "A" + " " * 64 + "(09:15): 25-10 45+", "(" * 40 + "09:15): 25-10 45+",
]
for i, line in enumerate(QUOTE_LINES):
    write("quote_parser", bytes([i % 4]) + "25-10".encode() + b"\0" + line.encode())
write("quote_parser", b"\x01\xff\0" + "25-10 45+".encode())
write("quote_parser", b"\x01\0" + " 45+".encode())

for row in table("json_dump.txt"):
    write("json", row[0])
    write("json", bytes.fromhex(row[1]))
for row in table("json_decode_errors.txt"):
    write("json", b"" if row[0] == "-" else bytes.fromhex(row[0]))

TEMPLATES = ["{instrument} {confirm_token} ㅎㅈ", "{pnl:{quantity}}", "{pnl:,.2f} {side!r}",
             "{yield_value:>10.3%}", "{{literal}} {raw_line!a}", "{quantity:_^+#012,d}",
             "{raw_token:*<{quantity}}", "{nope}", "{0}", "{pnl:e}", "{pnl:.1000g}", "{"]
for i, text in enumerate(TEMPLATES):
    write("message_template", bytes([i, 0x40, 0x59, 0, 0, 0, 0, 0, 0]) + text.encode())
with open(os.path.join(ROOT, "tests", "data", "format_spec.json"), encoding="utf-8") as f:
    for row in json.load(f)[:200:10]:
        name = {"text": "raw_token", "int": "quantity"}.get(row["kind"], "pnl")
        conv = "!" + row["conv"] if row["conv"] else ""
        spec = ":" + row["spec"] if row["spec"] else ""
        write("message_template", bytes(9) + ("{%s%s%s}" % (name, conv, spec)).encode())

for text in ["", "AA", "AAA", "AAAA", "_-_-", "Zm9vYmFy", "Zm9vYg==", "Zm9vYg", "Zm9v YmE=x",
             "a", "+/+/", "===", "Zg=\u00e9"]:
    write("base64", text)

for text in ["0", "-12", " 42 ", "１２", "1_000", "12.0", "1e5", "-0.0", "nan", "-Infinity",
             "inf", "0x10", "9223372036854775807", "9223372036854775808", "1e400", "3.93",
             "\u3000-7\u3000", "+.5", "5.", "1e-05"]:
    write("numbers", text)
for x in (0.1, -1500.0, 1e16, 1e-5, 5e-324, 1.7976931348623157e308):
    import struct
    write("numbers", struct.pack("<d", x))

PROFILE = {
    "profile_name": "Desk A", "profile_version": 3, "profile_schema_version": 2,
    "trader_id": "t1", "instrument": "25-10", "looking_for": "OFFER", "required_qty": 50,
    "threshold": -1500.0, "threshold_op": ">=", "excel_workbook": "C:\\Users\\trader\\Documents\\BondDesk.xlsx",
    "excel_sheet": "Pricing", "yield_input_cell": "C7", "pnl_cell": "F7", "yield_prefix": 3.0,
    "yield_prefix_cell": "", "mode": 2, "velmo_chat_title": "Bond Desk", "sent_after": "exit",
    "message_template": "{instrument} {confirm_token} ㅎㅈ"}
write("profile", json.dumps(PROFILE, indent=2, ensure_ascii=False))
write("profile", json.dumps(dict(PROFILE, required_qty="100", mode="3", threshold="NaN")))
write("profile", "{}")
write("profile", "[]")

STATUS = {
    "state": "WATCHING", "watcher_pid": 4242, "heartbeat_at": "2025-03-14T09:26:53+09:00",
    "instrument": "25-10", "looking_for": "OFFER", "required_qty": 50, "last_quote": "45+",
    "last_pnl": 1234.5, "threshold": -1500.0, "last_action": "(09:26:53) sent",
    "last_error": None, "profile_version": 3, "engine_version": "1.0"}
write("status_audit", b"\0" + json.dumps(STATUS, indent=2).encode())
write("status_audit", b"\0" + json.dumps(dict(STATUS, last_pnl=float("nan"), watcher_pid=1.5)).encode())
AUDIT = [{"event_id": "e1", "event": "PROFILE_SAVED", "detail": {"mode": 2}},
         {"event_id": "e2", "event": "WATCHER_STARTED", "detail": {}}]
lines = "\n".join(json.dumps(r, ensure_ascii=False) for r in AUDIT)
write("status_audit", b"\1" + lines.encode() + b"\n")
write("status_audit", b"\1#e1\n" + lines.encode() + b"\r\nnot json\r\n[1]\n\n")

with open(os.path.join(ROOT, "tools", "simdesk", "scenarios", "demo.json"), encoding="utf-8") as f:
    steps = json.load(f)["steps"]
requests = [json.dumps(step, ensure_ascii=False) for step in steps]
write("simdesk_dispatch", "\n".join(requests))
for r in requests:
    write("simdesk_dispatch", r)
for extra in ['{"method":"methods"}', '{"method":"stats"}', '{"method":"desktop.windows"}',
              '{"method":"batch","args":{"calls":[{"method":"desktop.windows"}]}}',
              '{"method":"fault.add","args":{"call":"window.title","error":"gone"}}',
              '{"method":"nope"}', '{"method":"window.title","args":[1]}', "not json"]:
    write("simdesk_dispatch", "\n".join(requests[:2] + [extra]))
# The sender's faults: focus taken on the clock or at a keystroke, the input box read and set
# by its window and through UI Automation, the integrity levels, a lost Enter, another focused
# element, a box that keeps its text, an Enter taken late (it lands before the next call).
SEND_STEPS = [
    '{"method":"desktop.steal_focus","args":{"in":0.1,"activate":false}}',
    '{"method":"fault.add","args":{"call":"input.ctrl_v","effect":"steal_focus_after"}}',
    '{"method":"fault.add","args":{"call":"input.click","effect":"steal_focus_before",'
    '"params":{"to":65552,"activate":false}}}',
    '{"method":"input.click","args":{"x":1400,"y":640}}', '{"method":"input.ctrl_v"}',
    '{"method":"window.gui_thread_focus","args":{"tid":9100}}',
    '{"method":"message.set_text","args":{"hwnd":65552,"data":"YQANAAoA"}}',
    '{"method":"uia.focused_element"}', '{"method":"uia.value","args":{"element":65552}}',
    '{"method":"uia.set_value","args":{"element":65552,"value":"a"}}',
    '{"method":"desktop.set_caller","args":{"integrity":12288}}',
    '{"method":"process.integrity_level","args":{"pid":4100}}',
    '{"method":"process.own_integrity_level"}',
    '{"method":"fault.add","args":{"call":"input.enter","effect":"drop"}}',
    '{"method":"fault.add","args":{"call":"uia.focused_element","effect":"element",'
    '"params":{"element":65552}}}',
    '{"method":"fault.add","args":{"call":"message.set_text","effect":"ignore"}}',
    '{"method":"input.enter"}', '{"method":"uia.focused_element"}',
    '{"method":"message.set_text","args":{"hwnd":65552,"data":"YQA="}}',
    '{"method":"fault.add","args":{"call":"input.enter","effect":"late","params":{"in":0}}}',
    '{"method":"input.enter"}', '{"method":"message.get_text_length","args":{"hwnd":65552}}']
write("simdesk_dispatch", "\n".join(requests + SEND_STEPS))

# The chat pane's text: UTF-16 units (first byte even) or UTF-8 text (odd).
CHAT = "김대리 (09:15): 25-10 45+\r\n\r\n  박과장 (09:16): 25-10 47- 50억  \r\n김대리 (09:15): 25-10 45+\n" \
       "a\u2028b\u0085c\x0bd\x0ce\x1cf\u00a0\u3000g\u200b\ufeff\r"
write("chat_lines", b"\0" + CHAT.encode("utf-16-le"))
write("chat_lines", b"\0" + CHAT.encode("utf-16-le") + b"\x00\xd8 \x00\x00\xdcx\x00\x00\x00a\x00")
write("chat_lines", b"\1" + CHAT.encode())
write("chat_lines", b"\1" + CHAT.encode() + b"\xff \xc2\n\xe2\x80 \xe2\x80\xa8")

# The console server's reading of requests: the first byte is the size of the pieces a chunked
# body is fed in (0: all at once).
HTTP = [
    "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:8765\r\n\r\n",
    "GET /?msg=saved%20ok&x=a+b HTTP/1.1\r\nHost: localhost\r\nCookie: velmo_token=abc; a=1\r\n\r\n"
    "HEAD /static/console.css HTTP/1.0\r\nHost: localhost\r\n\r\n",
    "POST /api/profile HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
    "x-velmo-token: abc\r\n\r\n{}GET /api/status HTTP/1.1\r\nHost: localhost\r\n\r\n",
    "POST /api/stop HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
    "Expect: 100-continue\r\n\r\n5\r\nhello\r\n1;a=b\r\n!\r\n0\r\nX-T: 1\r\n\r\n"
    "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n",
    "get /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
    "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil\r\nContent-Length: 1\r\n"
    "Transfer-Encoding: chunked\r\n\r\n",
]
for i, text in enumerate(HTTP):
    write("http_request", bytes([i % 3 * 3]) + text.encode())

# The console server's connections: steps of (operation, argument). Operations: 0 open (odd
# argument: a small receive buffer), 1 queue a request, 2 send a piece, 3 send all, 4 send raw
# bytes, 5 end sending, 6 reset, 7 close, 8 read, 9 pause. On a connection, the argument is
# its index plus the connections' count times a detail (the request's index, a piece's size).
BIG, SMALL, SLOW, STALL, GUARDED = 1, 0, 2, 3, 7


def on(peer, count, detail=0):
    return peer + count * detail


def steps(*pairs):
    return bytes(b for pair in pairs for b in pair)


# The bound filled with clients that ask for large answers and never read them.
write("http_connections", steps(*[(0, 1)] * 6,
                                *[(1, on(p, 6, BIG)) for p in range(6) for _ in range(3)],
                                *[(3, p) for p in range(6)], (9, 2)))
# Clients that pipeline small requests without end and never read.
write("http_connections", steps(*[(0, 0)] * 6,
                                *[(1, on(p, 6, SMALL)) for p in range(6) for _ in range(6)],
                                *[(3, p) for p in range(6)]))
# A request that waits behind a stalled handler, its client then resetting.
write("http_connections", steps((0, 0), (0, 0), (1, on(0, 2, STALL)), (3, 0), (1, on(1, 2, SMALL)),
                                (3, 1), (9, 2), (9, 2), (6, 1)))
# Heads sent in pieces and left unfinished, more connections than the bound.
write("http_connections", steps(*[(0, 0)] * 9, *[(1, on(p, 9, SLOW)) for p in range(9)],
                                *[(2, on(p, 9, 3 + p)) for p in range(9)]))
# A refused request whose body never comes; a request and its client's end of sending.
write("http_connections", steps((0, 0), (0, 0), (1, on(0, 2, GUARDED)), (3, 0),
                                (1, on(1, 2, SLOW)), (3, 1), (5, 1), (9, 1), (8, 1), (8, 0)))
