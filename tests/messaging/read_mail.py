#!/usr/bin/python3
"""Reads a delivered message with Python's email parser and prints what the tests check as JSON:
headers (decoded), the HTML body (decoded), and each attachment's file name, type and bytes
(hex)."""
import json
import sys
from email import policy
from email.parser import BytesParser

with open(sys.argv[1], "rb") as f:
    msg = BytesParser(policy=policy.default).parse(f)

out = {
    "subject": str(msg["subject"]),
    "from": str(msg["from"]),
    "from_name": msg["from"].addresses[0].display_name if msg["from"] else "",
    "from_addr": msg["from"].addresses[0].addr_spec if msg["from"] else "",
    "to": [a.addr_spec for a in msg["to"].addresses] if msg["to"] else [],
    "date_ok": msg["date"] is not None and msg["date"].datetime is not None,
    "header_count": {k: len(msg.get_all(k, [])) for k in set(msg.keys())},
    "html": "",
    "attachments": [],
}
for part in msg.walk():
    if part.get_content_type() == "text/html" and not part.get_filename():
        out["html"] = part.get_content()
    elif part.get_filename():
        out["attachments"].append({"name": part.get_filename(), "type": part.get_content_type(),
                                   "hex": part.get_payload(decode=True).hex()})
print(json.dumps(out))
