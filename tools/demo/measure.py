#!/usr/bin/env python3
"""Measures what the automix did, against the known clean sources.

For each microphone, in 20 ms frames: where its own talker is silent, what it
picks up is bleed (and noise); where its own talker speaks, that is the level
the listener should keep. Prints the bleed before and after, and the change in
level of the active talker.
Usage: measure.py SESSION_DIR AUTOMIXED_DIR
"""
import array
import math
import os
import sys
import wave


def read(path):
    with wave.open(path) as w:
        return w.getframerate(), [s / 32768.0 for s in array.array("h", w.readframes(w.getnframes()))]


def frames(samples, size):
    return [sum(s * s for s in samples[i:i + size]) / size for i in range(0, len(samples) - size + 1, size)]


def db(energy):
    return 10 * math.log10(max(energy, 1e-20))


def main(session, automixed):
    names = sorted(os.path.splitext(f)[0] for f in os.listdir(os.path.join(session, "mics")))
    bleed_before = bleed_after = talk_before = talk_after = 0.0
    bleed_frames = talk_frames = 0
    for name in names:
        rate, clean = read(os.path.join(session, "clean", name + ".wav"))
        _, before = read(os.path.join(session, "mics", name + ".wav"))
        _, after = read(os.path.join(automixed, name + ".wav"))
        size = rate // 50
        c, b, a = frames(clean, size), frames(before, size), frames(after, size)
        for ce, be, ae in zip(c, b, a):
            if ce < 10 ** (-80 / 10) and be > 10 ** (-50 / 10):  # own talker silent, someone else talking
                bleed_before += be
                bleed_after += ae
                bleed_frames += 1
            elif ce > 10 ** (-35 / 10):  # own talker speaking
                talk_before += be
                talk_after += ae
                talk_frames += 1

    before_db = db(bleed_before / max(1, bleed_frames))
    after_db = db(bleed_after / max(1, bleed_frames))
    print(f"bleed on microphones whose talker is silent: {before_db:.1f} dBFS before, "
          f"{after_db:.1f} dBFS after: {before_db - after_db:.1f} dB less")
    print(f"level of the active talker's own microphone: {db(talk_after / max(1, talk_frames)) - db(talk_before / max(1, talk_frames)):+.1f} dB")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
