#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Reads a decision log with a real JSON parser and holds every line against
the requests a test made.

decision_log_check.py LOG REQUESTS PEOPLE [SPOT]
  LOG       the decision log, one JSON object per line
  REQUESTS  lines of "id who status method path base", tab-separated
  PEOPLE    JSON: {"who": "DN or null", ...}; with "who@base" for a base
            where that person is not (or differently) known
  SPOT      JSON: a list of {"who", "method", "path", "want": {field: value}}
            whose first matching request's line must hold those values
            ("entries" compared as lists of objects; "why~" a substring)
Prints what is wrong and exits 1, else prints how many lines were checked.
"""
import datetime
import json
import sys

FIELDS = ("time", "id", "method", "uri", "file", "dn", "credentials", "needed",
          "granted", "decision", "acl", "entries", "cached", "reason")
PERMS = {"read", "exec", "list", "write", "admin"}

problems = []


def wrong(what):
    problems.append(what)


def words(text):
    return set(text.split()) if text else set()


def check_line(n, line):
    for field in FIELDS:
        if field not in line:
            wrong(f"line {n}: no {field!r}")
    try:
        when = datetime.datetime.fromisoformat(line["time"].replace("Z", "+00:00"))
        now = datetime.datetime.now(datetime.timezone.utc)
        if abs((now - when).total_seconds()) > 3600 or when.tzinfo is None:
            wrong(f"line {n}: time {line['time']} is not now")
    except (KeyError, AttributeError, ValueError) as e:
        wrong(f"line {n}: time: {e}")
    if line.get("decision") not in ("allow", "deny"):
        wrong(f"line {n}: decision {line.get('decision')!r}")
    for field in ("needed", "granted"):
        if line.get(field) is not None and not words(line[field]) <= PERMS:
            wrong(f"line {n}: {field} {line[field]!r} holds no permission words")
    if line.get("decision") == "allow":
        if not line.get("needed") or not words(line["needed"]) <= words(line.get("granted")):
            wrong(f"line {n}: allowed without granting what was needed: {line}")
        if line.get("acl") is None:
            wrong(f"line {n}: allowed without an ACL")
        if not line.get("entries"):
            wrong(f"line {n}: allowed but no entry decided")
    if not isinstance(line.get("credentials"), list):
        wrong(f"line {n}: credentials is not a list")
    elif line.get("dn") is not None and (line["credentials"] or line.get("decision") == "allow"):
        # No user is made where no ACL could be read; else the DN comes first.
        if not line["credentials"] or line["dn"] not in line["credentials"][0]:
            wrong(f"line {n}: the DN is not the first credential: {line['credentials']}")
    acl = line.get("acl")
    if acl is not None and "/.kobl" not in acl:
        wrong(f"line {n}: acl {acl!r} names no ACL file")
    for e in line.get("entries") or []:
        if not isinstance(e.get("number"), int) or e["number"] < 1:
            wrong(f"line {n}: entry number {e.get('number')!r}")
        if e.get("file") != acl:
            wrong(f"line {n}: entry's file {e.get('file')!r} is not the ACL {acl!r}")
        if not isinstance(e.get("line"), int) or e["line"] < 1:
            wrong(f"line {n}: entry line {e.get('line')!r}")
    if line.get("cached") not in (None, True, False):
        wrong(f"line {n}: cached {line.get('cached')!r}")
    if line.get("reason") is not None and line.get("decision") != "deny":
        wrong(f"line {n}: an unloadable ACL allowed: {line}")
    if line.get("reason") is not None and line.get("acl") not in line["reason"]:
        wrong(f"line {n}: the reason {line['reason']!r} does not name the ACL {line.get('acl')!r}")


def main():
    log, requests, people = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    spots = json.loads(sys.argv[4]) if len(sys.argv) > 4 else []
    lines = []
    with open(log, encoding="utf-8") as f:
        for n, text in enumerate(f, 1):
            try:
                line = json.loads(text)
            except json.JSONDecodeError as e:
                wrong(f"line {n} is not JSON: {e}: {text!r}")
                continue
            lines.append(line)
            check_line(n, line)
    by_id = {}
    for line in lines:
        by_id.setdefault(line.get("id"), []).append(line)

    asked = []
    with open(requests, encoding="utf-8") as f:
        for text in f:
            rid, who, status, method, path, base = text.rstrip("\n").split("\t")
            asked.append((rid, who, status, method, path, base))
    judged = 0
    mains = {}
    for rid, who, status, method, path, base in asked:
        if not rid:
            wrong(f"{who} {method} {path}: no request id")
            continue
        lines_of_id = by_id.get(rid, [])
        own = [l for l in lines_of_id if not l.get("subrequest") and not l.get("redirect")]
        if len(own) != 1:
            wrong(f"{who} {method} {path} ({status}): {len(own)} lines of the request itself")
            continue
        line = own[0]
        mains[(who, method, path)] = mains.get((who, method, path)) or line
        judged += 1
        if line["method"] != method or line["uri"] != path.split("?")[0]:
            wrong(f"{who} {method} {path}: logged as {line['method']} {line['uri']}")
        want = "deny" if status == "403" else "allow"
        # A request allowed itself is refused through what it leads to: an
        # index, a variant, a redirect the module refused.
        refused_later = any(l["decision"] == "deny" for l in lines_of_id if l is not line)
        if line["decision"] != want and not (want == "deny" and refused_later):
            wrong(f"{who} {method} {path}: status {status} but decision {line['decision']}")
        dn = people.get(f"{who}@{base}", people.get(who))
        if line["dn"] != dn:
            wrong(f"{who} {method} {path}: dn {line['dn']!r}, expected {dn!r}")
    for spot in spots:
        line = mains.get((spot["who"], spot["method"], spot["path"]))
        if line is None:
            wrong(f"spot {spot}: no such request logged")
            continue
        for field, value in spot["want"].items():
            if field.endswith("~"):
                hay = line.get(field[:-1]) or ""
                if isinstance(hay, list):
                    hay = "\n".join(hay)
                if value not in hay:
                    wrong(f"spot {spot['who']} {spot['method']} {spot['path']}: {field[:-1]} "
                          f"{line.get(field[:-1])!r} lacks {value!r}")
            elif line.get(field) != value:
                wrong(f"spot {spot['who']} {spot['method']} {spot['path']}: {field} "
                      f"{line.get(field)!r}, expected {value!r}")
    if judged == 0:
        wrong("no request was judged")
    # Each ACL read is either fresh or held; a second look at one is held.
    looked_up = [l["cached"] for l in lines if l.get("acl") is not None and l.get("needed")]
    if None in looked_up or True not in looked_up or False not in looked_up:
        wrong(f"cached: {sorted(set(map(str, looked_up)))} over the lines with an ACL")
    for p in problems:
        print(p)
    if problems:
        return 1
    print(f"{len(lines)} lines, {judged} requests checked")
    return 0


if __name__ == "__main__":
    sys.exit(main())
