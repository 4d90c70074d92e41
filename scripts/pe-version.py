#!/usr/bin/env python3
"""Prints the version resource of a Windows module: its numeric file and product
versions and its version strings. Usage: pe-version.py FILE"""
import re
import struct
import sys

data = open(sys.argv[1], "rb").read()
for m in re.finditer(re.escape(struct.pack("<II", 0xFEEF04BD, 0x00010000)), data):
    ms, ls, pms, pls = struct.unpack_from("<4I", data, m.start() + 8)
    print(f"FileVersion (numeric)    {ms >> 16}.{ms & 0xffff}.{ls >> 16}.{ls & 0xffff}")
    print(f"ProductVersion (numeric) {pms >> 16}.{pms & 0xffff}.{pls >> 16}.{pls & 0xffff}")
    break
else:
    sys.exit(f"{sys.argv[1]}: no version resource")

for key in ["CompanyName", "FileDescription", "FileVersion", "ProductName", "ProductVersion", "OriginalFilename"]:
    pattern = (key + "\0").encode("utf-16-le") + b"(?:\0\0)*((?:[^\0].|\0[^\0])*?)\0\0"
    found = re.search(pattern, data, re.S)
    print(f"{key:24} {found.group(1).decode('utf-16-le') if found else '(missing)'}")
