#!/usr/bin/python3
"""The settings study's family of panels: a seed gives the same panel byte for
byte whenever it is drawn (the validation set must be the one reported), other
seeds give other panels, and what a panel holds agrees with its conditions."""
import hashlib
import json
import os
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "demo"))
import numpy as np  # noqa: E402

import family  # noqa: E402

SEED = 11  # a short panel of two microphones


def digests(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                found[os.path.relpath(os.path.join(root, name), folder)] = hashlib.sha256(f.read()).hexdigest()
    return found


def main():
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        first = family.make_panel(a, SEED)
        second = family.make_panel(b, SEED, voice_cache={})
        assert first == second, "the same seed drew other conditions"
        assert digests(a) == digests(b), "the same seed wrote other files"

        mics = sorted(os.listdir(os.path.join(a, "mics")))
        assert len(mics) == first["mics"], mics
        for name in mics:
            with wave.open(os.path.join(a, "mics", name)) as w:
                assert w.getframerate() == first["rate"] and w.getsampwidth() * 8 == first["bits"], name
        with open(os.path.join(a, "onsets.csv")) as f:
            onsets = [tuple(map(int, line.split(","))) for line in f]
        assert len(onsets) >= 2 * first["mics"] - 1 and all(0 <= m < first["mics"] for m, _ in onsets), onsets
        with open(os.path.join(a, "conditions.json")) as f:
            assert json.load(f)["seed"] == SEED

    seeds = [s for ss in family.SEED_SETS.values() for s in ss]
    drawn = [json.dumps(family.draw_conditions(np.random.RandomState(s))) for s in seeds]
    assert len(set(drawn)) == len(drawn), "two seeds drew the same panel"
    assert len(set(seeds)) == len(seeds), "a seed is in two sets"


if __name__ == "__main__":
    main()
