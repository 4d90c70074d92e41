#!/usr/bin/python3
"""The settings study's first-words figure: the automix's gain over the first
100 ms of an utterance, every millisecond alike, whatever the talker says in
them. An utterance whose voice swells only near the end of its 100 ms (a soft
consonant first) must not be judged by those last milliseconds alone.

Usage: study_first_words_test.py STUDY_TOOL WORK_FOLDER"""
import os
import shutil
import subprocess
import sys
import wave

import numpy as np

RATE = 48000
ONSET = RATE // 2  # the utterance starts at 0.5 s


def write(path, samples):
    data = np.clip(np.round(samples * 8388607), -8388608, 8388607).astype("<i4")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(data.view(np.uint8).reshape(-1, 4)[:, :3].tobytes())


def first_words(study, panel, out, mics, gain):
    """The study's first-words figure for the first microphone turned down by gain."""
    os.makedirs(out, exist_ok=True)
    write(os.path.join(out, "mic01.wav"), mics[0] * gain)
    write(os.path.join(out, "mic02.wav"), mics[1])
    line = subprocess.run([study, "measure", panel, out], check=True, capture_output=True, text=True).stdout
    return float(line.strip().split(",")[2])


def main(study, work):
    shutil.rmtree(work, ignore_errors=True)
    panel = os.path.join(work, "panel")
    for sub in ("mics", "clean"):
        os.makedirs(os.path.join(panel, sub))
    rng = np.random.RandomState(3)
    n = 2 * RATE
    # A soft consonant for 90 ms, then the voice 34 dB louder; the other
    # microphone hears it 20 dB down. Both over noise at -80 dBFS.
    own = np.zeros(n)
    own[ONSET:ONSET + 4320] = 0.01 * rng.uniform(-1, 1, 4320)
    own[ONSET + 4320:ONSET + RATE // 2] = 0.5 * rng.uniform(-1, 1, RATE // 2 - 4320)
    mics = [own + 1e-4 * rng.uniform(-1, 1, n), 0.1 * own + 1e-4 * rng.uniform(-1, 1, n)]
    for i, (mic, clean) in enumerate(zip(mics, (own, np.zeros(n)))):
        write(os.path.join(panel, "mics", f"mic{i + 1:02d}.wav"), mic)
        write(os.path.join(panel, "clean", f"mic{i + 1:02d}.wav"), clean)
    with open(os.path.join(panel, "onsets.csv"), "w") as f:
        f.write(f"0,{ONSET}\n")

    def closed(first_ms, end_ms):
        gain = np.ones(n)
        gain[ONSET + first_ms * RATE // 1000:ONSET + end_ms * RATE // 1000] = 0.0
        return gain

    cases = [
        ("closed over the first 50 ms (the consonant)", closed(0, 50), 10 * np.log10(0.5)),
        ("closed over the last 10 ms (the voice's first)", closed(90, 100), 10 * np.log10(0.9)),
        ("closed over all 100 ms", closed(0, 100), -30.0),
        ("open", np.ones(n), 0.0),
    ]
    for name, gain, expected in cases:
        got = first_words(study, panel, os.path.join(work, "out"), mics, gain)
        assert abs(got - expected) < 0.05, f"{name}: first words {got:.2f} dB, not {expected:.2f}"
    shutil.rmtree(work)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
