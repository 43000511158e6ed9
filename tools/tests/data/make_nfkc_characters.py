#!/usr/bin/env python3
"""Writes nfkc_characters.txt: the NFKC form of every character taken on its own, by Python's
unicodedata, for the fuzzy-normalisation test. Run it from this folder."""
import sys
import unicodedata

out = ["# NFKC of single characters, Unicode %s (Python unicodedata)." % unicodedata.unidata_version,
       "# map CODE: CODES  -- a character whose NFKC form differs from itself",
       "# unassigned FIRST LAST  -- a range the Unicode version above does not know"]
unassigned_from = None
for cp in range(0x110000):
    c = chr(cp)
    category = unicodedata.category(c)
    if category == "Cn":
        if unassigned_from is None:
            unassigned_from = cp
        continue
    if unassigned_from is not None:
        out.append("unassigned %04X %04X" % (unassigned_from, cp - 1))
        unassigned_from = None
    if category == "Cs":
        continue
    normal = unicodedata.normalize("NFKC", c)
    if normal != c:
        out.append("map %04X: %s" % (cp, " ".join("%04X" % ord(x) for x in normal)))
if unassigned_from is not None:
    out.append("unassigned %04X %04X" % (unassigned_from, 0x10FFFF))
sys.stdout.write("\n".join(out) + "\n")
