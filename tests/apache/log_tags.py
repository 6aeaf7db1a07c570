#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Every message the Apache module logs carries a TOLVLOGNO tag of its own,
as httpd's modules carry APLOGNO: a new message without one, or a number
used twice, fails. Usage: log_tags.py SOURCE..."""
import re
import sys

CALL = re.compile(r"\bap_log_(?:r|c|p|cs)?error\s*\(")
TAG = re.compile(r"TOLVLOGNO\((\d{5})\)")

problems, seen = [], {}
for name in sys.argv[1:]:
    text = open(name, encoding="utf-8").read()
    for m in CALL.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        # The tag must come before the format string's first literal.
        literal = text.index('"', m.end())
        tag = TAG.search(text, m.end(), literal + 1)
        if tag is None:
            problems.append(f"{name}:{line}: a message without TOLVLOGNO")
            continue
        number = tag.group(1)
        if number in seen:
            problems.append(f"{name}:{line}: TOLVLOGNO({number}) also at {seen[number]}")
        seen[number] = f"{name}:{line}"
for p in problems:
    print(p)
if not seen:
    print("no message found")
    sys.exit(1)
sys.exit(1 if problems else 0)
