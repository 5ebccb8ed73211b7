#!/usr/bin/python3
"""Writes name_oracle_cases.inc: random name texts with the wire form the text-to-wire
rules give them, or a refusal. Two readers judge each text: a plain Python reading of
the rules below, and dnspython's name parser wherever the two rule sets agree. dnspython
differs in three places only, where such texts are judged by the Python reading alone:
it refuses two final dots after a label and a trailing lone backslash (the codec drops
them), and it reads a lone "@" as the origin. Any other disagreement stops the script.

Run from anywhere: /usr/bin/python3 gen_name_oracle.py [--check]
With --check, compares the fresh output with the committed file and exits 1 on any
difference. The set is seeded, so the output is stable.
"""
import os
import random
import struct
import sys

import dns.exception
import dns.name

SEED = 20251223
COUNT = 1500
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "name_oracle_cases.inc")
FNV_OFFSET = 0xCBF29CE484222325
FNV_PRIME = 0x100000001B3


def text_to_wire(text):
    """The rules of the text form, read plainly: the wire bytes, or None for a refusal."""
    labels, label, i, n = [], bytearray(), 0, len(text)
    while i < n:
        c = text[i]
        if c == 0x5C:  # backslash
            if i + 1 == n:
                break  # a lone backslash at the end stands for nothing
            d = text[i + 1]
            if not 0x30 <= d <= 0x39:
                label.append(d)
                i += 2
                continue
            digits = text[i + 1:i + 4]
            if len(digits) < 3 or not all(0x30 <= x <= 0x39 for x in digits):
                return None
            value = int(digits.decode())
            if value > 255:
                return None
            label.append(value)
            i += 4
            continue
        if c == 0x2E:  # dot
            last = i + 1 == n
            if label:
                labels.append(bytes(label))
                label = bytearray()
            elif not last:
                return None  # an empty label inside the name
            if last:
                break
            i += 1
            continue
        label.append(c)
        i += 1
    if label:
        labels.append(bytes(label))
    wire = b"".join(bytes([len(l)]) + l for l in labels) + b"\0"
    if any(len(l) > 63 for l in labels) or len(wire) > 255:
        return None
    return wire


def dnspython_applies(text):
    if text == b"@":
        return False
    if text.endswith(b".."):
        return False
    # A final backslash that escapes nothing (an even run of backslashes before it).
    run = len(text) - len(text.rstrip(b"\\"))
    return run % 2 == 0


def dnspython_wire(text):
    try:
        return dns.name.from_text(text, origin=dns.name.root).to_wire()
    except (dns.exception.DNSException, struct.error):
        # An escape above 255 comes out of dnspython as a struct error: still a refusal.
        return None


SPECIAL = b'".;@$\\'


def content_piece(rng):
    """One byte of a label as text: plain, escaped, decimal, or a raw byte."""
    roll = rng.randrange(100)
    if roll < 70:
        return bytes([rng.choice(b"abcdefghijklmnopqrstuvwxyzABCDEFXYZ0123456789-_")])
    if roll < 78:
        return b"\\" + bytes([rng.choice(SPECIAL)])
    if roll < 86:
        return b"\\%03d" % rng.randrange(256)
    if roll < 91:
        # Any other character escaped; a digit would start a decimal escape instead.
        return b"\\" + bytes([rng.choice([c for c in range(0x21, 0x7F) if not 0x30 <= c <= 0x39])])
    # A raw byte; a raw backslash would escape what follows.
    return bytes([rng.choice([c for c in range(1, 256) if c != 0x5C])])


def faulty_escape(rng):
    """An escape the rules refuse: above 255, or cut short by the end or a non-digit."""
    if rng.randrange(2):
        return b"\\%03d" % rng.randrange(256, 1000)
    return b"\\" + b"%d" % rng.randrange(100) + rng.choice([b"", b"x", b"."])


def label_text(rng, length):
    return b"".join(content_piece(rng) for _ in range(length))


LENGTHS = [1, 1, 2, 3, 3, 4, 5, 6, 8, 10, 12, 20, 30, 62, 63]


def name_text(rng):
    shape = rng.randrange(20)
    if shape < 2:
        # Many short labels, around the 255-byte limit.
        labels = [label_text(rng, rng.choice([1, 1, 2])) for _ in range(rng.randrange(80, 130))]
    elif shape < 5:
        # Full labels, then a last one that brings the name to the limit or past it.
        labels = [label_text(rng, 63) for _ in range(3)]
        labels.append(label_text(rng, rng.randrange(58, 66)))
        if rng.randrange(3) == 0:
            labels.append(label_text(rng, rng.choice([1, 5, 63])))
    else:
        labels = [label_text(rng, rng.choice(LENGTHS)) for _ in range(rng.randrange(1, 6))]
        if rng.randrange(10) == 0:
            # An empty label, or one just past the label limit.
            labels[rng.randrange(len(labels))] = label_text(rng, rng.choice([0, 64, 65]))
    text = b".".join(labels)
    if rng.randrange(8) == 0:
        at = rng.choice([len(text), rng.randrange(len(text) + 1)])
        text = text[:at] + faulty_escape(rng) + text[at:]
    if rng.randrange(16) == 0:
        text = b"." + text
    return text + rng.choice([b"", b"", b"", b"", b".", b".", b".", b"..", b"...", b"\\", b".\\"])


FIXED = [b"", b".", b"..", b"@", b"a", b"a.", b"a..", b"a...", b".a", b"a..b", b"\\",
         b"a\\", b"\\\\", b"\\.", b"\\065", b"\\256", b"\\1", b"\\12", b"\\12a", b"x" * 63,
         b"x" * 64, b"\\000"]


def c_string(data):
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif b == 0x22:
            out.append('\\"')
        elif 0x20 <= b < 0x7F and b != 0x3F:  # "?" stays clear of trigraphs
            out.append(chr(b))
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def fnv1a(data):
    h = FNV_OFFSET
    for b in data:
        h = ((h ^ b) * FNV_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def generate():
    rng = random.Random(SEED)
    texts, seen = [], set()
    for text in FIXED + [name_text(rng) for _ in range(COUNT)]:
        if text not in seen:
            seen.add(text)
            texts.append(text)
    lines = ["// Generated by gen_name_oracle.py from a plain reading of the name rules and",
             "// dnspython's parser: do not edit. Each row: the text, the wire length (-1: refused),",
             "// its FNV-1a hash, and whether dnspython vouched for it too."]
    vouched = 0
    for text in texts:
        wire = text_to_wire(text)
        checked = dnspython_applies(text)
        if checked:
            other = dnspython_wire(text)
            if other != wire:
                sys.exit("the readers differ on %r: %r against dnspython's %r" % (text, wire, other))
            vouched += 1
        length, digest = (len(wire), fnv1a(wire)) if wire is not None else (-1, 0)
        lines.append("{%s, %d, 0x%016xull, %s}," % (c_string(text), length, digest,
                                                   "true" if checked else "false"))
    if vouched < len(texts) // 2:
        sys.exit("dnspython vouched for only %d of %d texts" % (vouched, len(texts)))
    return "\n".join(lines) + "\n"


def main():
    fresh = generate()
    if "--check" in sys.argv[1:]:
        with open(FIXTURE) as f:
            if f.read() != fresh:
                sys.exit("name_oracle_cases.inc is stale: rerun gen_name_oracle.py")
        return
    with open(FIXTURE, "w") as f:
        f.write(fresh)


if __name__ == "__main__":
    main()
