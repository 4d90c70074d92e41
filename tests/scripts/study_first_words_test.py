#!/usr/bin/python3
"""The settings study's first-words figure: the automix's gain over the first
100 ms of an utterance, every millisecond alike, whatever the talker says in
them, from where the talker is first heard on their microphone. An utterance
whose voice swells only near the end of its 100 ms (a soft consonant first)
must not be judged by those last milliseconds alone; a consonant under the
microphone's own noise is heard by nobody, and no setting can clip it.

Usage: study_first_words_test.py STUDY_TOOL WORK_FOLDER"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tools", "demo"))
import numpy as np  # noqa: E402

import family  # noqa: E402  (the family's WAV writer)

RATE = 48000
ONSET = RATE // 2  # the utterance starts at 0.5 s


def write(path, samples):
    family.write(path, samples, RATE, 24)


def first_words(study, panel, out, mics, gain):
    """The study's first-words figure for the first microphone turned down by gain."""
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "mic01.wav"), mics[0] * gain)
    write(os.path.join(out, "mic02.wav"), mics[1])
    line = subprocess.run([study, "measure", panel, out], check=True, capture_output=True, text=True).stdout
    return float(line.strip().split(",")[2])


def make_panel(folder, noise):
    """A soft consonant for 90 ms, then the voice 34 dB louder; the other
    microphone hears it 20 dB down. The first microphone's noise at the
    amplitude given, the other's at 1e-4."""
    for sub in ("mics", "clean"):
        os.makedirs(os.path.join(folder, sub))
    rng = np.random.RandomState(3)
    n = 2 * RATE
    own = np.zeros(n)
    own[ONSET:ONSET + 4320] = 0.01 * rng.uniform(-1, 1, 4320)
    own[ONSET + 4320:ONSET + RATE // 2] = 0.5 * rng.uniform(-1, 1, RATE // 2 - 4320)
    mics = [own + noise * rng.uniform(-1, 1, n), 0.1 * own + 1e-4 * rng.uniform(-1, 1, n)]
    for i, (mic, clean) in enumerate(zip(mics, (own, np.zeros(n)))):
        write(os.path.join(folder, "mics", f"mic{i + 1:02d}.wav"), mic)
        write(os.path.join(folder, "clean", f"mic{i + 1:02d}.wav"), clean)
    with open(os.path.join(folder, "onsets.csv"), "w") as f:
        f.write(f"0,{ONSET}\n")
    return mics


def closed(first_ms, end_ms, n=2 * RATE):
    """A gain of 1, closed from first_ms to end_ms after the onset."""
    gain = np.ones(n)
    gain[ONSET + first_ms * RATE // 1000:ONSET + end_ms * RATE // 1000] = 0.0
    return gain


def main(study, work):
    shutil.rmtree(work, ignore_errors=True)
    quiet, noisy = os.path.join(work, "quiet"), os.path.join(work, "noisy")
    cases = [
        (quiet, 1e-4, "closed over the first 50 ms (the consonant)", closed(0, 50), 10 * np.log10(0.5)),
        (quiet, 1e-4, "closed over the last 10 ms (the voice's first)", closed(90, 100), 10 * np.log10(0.9)),
        (quiet, 1e-4, "closed over all 100 ms", closed(0, 100), -30.0),
        (quiet, 1e-4, "open", np.ones(2 * RATE), 0.0),
        # The consonant 10 dB under the noise: first heard with the voice, at 90 ms.
        (noisy, 0.03, "the consonant under the noise closed", closed(0, 90), 0.0),
        (noisy, 0.03, "the voice's first 10 ms closed", closed(90, 100), 10 * np.log10(0.9)),
    ]
    panels = {}
    for panel, noise, name, gain, expected in cases:
        if panel not in panels:
            panels[panel] = make_panel(panel, noise)
        got = first_words(study, panel, os.path.join(work, "out"), panels[panel], gain)
        assert abs(got - expected) < 0.05, f"{name}: first words {got:.2f} dB, not {expected:.2f}"
    shutil.rmtree(work)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
