#!/usr/bin/env python3
"""Writes the fuzzer's seed inputs: a valid state blob and its damaged variants."""
import os
import random
import re
import struct

MAGIC = 0x21324356
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def parameter_defaults():
    """The identifiers in host order with their defaults, read from the plug-in's own table."""
    def read(name):
        with open(os.path.join(ROOT, "plugin", name)) as f:
            return f.read()
    ids = dict(re.findall(r'constexpr const char\* (\w+) = "(\w+)";', read("ParameterIDs.h")))
    fields = dict(re.findall(r'float (\w+) = (-?[\d.]+)f;', read("automix/AutomixSettings.h")))
    table = re.findall(r'\{ (\w+), "[^"]+", .*?&AutomixSettings::(\w+),', read("ParameterIDs.h"))
    return [(ids[name], fields[field]) for name, field in table]


DEFAULTS = parameter_defaults()


def text(root="Parameters", children=DEFAULTS):
    params = "".join(f'<PARAM id="{i}" value="{v}"/>' for i, v in children)
    return f'<?xml version="1.0" encoding="UTF-8"?> <{root}>{params}</{root}>'.encode()


def blob(body, length=None, magic=MAGIC):
    return struct.pack("<II", magic, len(body) if length is None else length) + body + b"\0"


valid = blob(text())
seeds = {
    "valid": valid,
    "only_weight": blob(text(children=[("weight", "42")])),
    "lower_case_root": blob(text(root="parameters")),
    "long_length_field": blob(text(), length=len(text()) + 1000),
    "empty": b"",
    "eight_bytes": valid[:8],
    "wrong_magic": blob(text(), magic=MAGIC + 1),
    "length_zero": blob(text(), length=0),
    "length_top_bit": blob(text(), length=0x80000010),
    "xml_cut_short": blob(text()[:60]),
    "other_root": blob(text(root="Other")),
    "random": bytes(random.Random(1234).randrange(256) for _ in range(300)),
    # Numbers the framework's reader cannot take safely, starting with the one
    # a long fuzzing run found (a long exponent overflows an int in the reader).
    "long_exponent_as_found": bytes.fromhex(
        "564332211a0100003c3f786d6c2076657273696f6e3d22312e302220656e636f64696e673d225554462d38223f3e203c"
        "506172616d65746572733e3c504152414d2069643d22726d7357696e646f77222076616c75653d223165303232323232"
        "323232323232323232323232323232323232323232323232323232323232323232323232323232323232323232323232"
        "3232323232323232323635367536362e30222f3e3c2f506172616d657461006572733e00"),
    "huge_exponent": blob(text(children=[("weight", "1e2222222222")])),
    "many_digits": blob(text(children=[("weight", "1." + "5" * 60)])),
    "thousands_of_digits": blob(text(children=[("weight", "9" * 5000)])),
    "infinity": blob(text(children=[("weight", "inf")])),
    "not_a_number": blob(text(children=[("weight", "nan")])),
    "hex_float": blob(text(children=[("weight", "0x1p3")])),
    "beyond_float": blob(text(children=[("threshold", "-1e39")])),
}

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds")
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)
