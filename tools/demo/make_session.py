#!/usr/bin/env python3
"""Makes a short three-microphone panel recording with known clean sources.

Three talkers (espeak-ng voices) take turns. Each microphone hears its own
talker plus the other two 12 to 18 dB down and a few milliseconds late, over a
low noise floor. Writes OUT/mics/*.wav (what the automixer gets) and
OUT/clean/*.wav (each talker alone, for measuring the result).
Usage: make_session.py OUT
"""
import array
import os
import random
import subprocess
import sys
import tempfile
import wave

RATE = 22050  # espeak-ng's own rate
TALKERS = [
    ("host", "en-us+m3", ["Welcome to the panel. Today we talk about microphones.",
                          "That is a good point. Let us hear from our second guest."]),
    ("guest1", "en-gb+f2", ["Thank you. In a room like this, every microphone hears everyone.",
                            "Exactly, and the automixer turns the idle ones down."]),
    ("guest2", "en-us+m7", ["The trick is to open only the microphone of whoever is talking."]),
]
TURNS = [(0, 0), (1, 0), (0, 1), (2, 0), (1, 1)]  # (talker, sentence), in order
BLEED_DB = {(0, 1): -14, (0, 2): -17, (1, 0): -13, (1, 2): -15, (2, 0): -18, (2, 1): -12}
DELAY_MS = {(0, 1): 3, (0, 2): 5, (1, 0): 3, (1, 2): 2, (2, 0): 5, (2, 1): 2}
NOISE_DB = -62
GAP_S = 0.35


def speak(voice, text):
    with tempfile.NamedTemporaryFile(suffix=".wav") as f:
        subprocess.run(["espeak-ng", "-v", voice, "-s", "165", "-w", f.name, text], check=True)
        with wave.open(f.name) as w:
            assert w.getframerate() == RATE and w.getsampwidth() == 2 and w.getnchannels() == 1
            return [s / 32768.0 for s in array.array("h", w.readframes(w.getnframes()))]


def write(path, samples):
    data = array.array("h", (max(-32768, min(32767, int(round(s * 32767)))) for s in samples))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def main(out):
    clean = [[] for _ in TALKERS]
    cursor = int(0.3 * RATE)
    for talker, sentence in TURNS:
        voice_samples = speak(TALKERS[talker][1], TALKERS[talker][2][sentence])
        for track in clean:
            track.extend([0.0] * (cursor + len(voice_samples) - len(track)))
        for i, s in enumerate(voice_samples):
            clean[talker][cursor + i] = 0.5 * s
        cursor += len(voice_samples) + int(GAP_S * RATE)
    length = cursor + int(0.3 * RATE)
    for track in clean:
        track.extend([0.0] * (length - len(track)))

    rng = random.Random(7)
    noise_amp = 10 ** (NOISE_DB / 20) * 1.7
    os.makedirs(os.path.join(out, "mics"), exist_ok=True)
    os.makedirs(os.path.join(out, "clean"), exist_ok=True)
    for mic, (name, _, _) in enumerate(TALKERS):
        mix = list(clean[mic])
        for other in range(len(TALKERS)):
            if other == mic:
                continue
            gain = 10 ** (BLEED_DB[(mic, other)] / 20)
            delay = int(DELAY_MS[(mic, other)] * RATE / 1000)
            src = clean[other]
            for i in range(delay, length):
                mix[i] += gain * src[i - delay]
        mix = [s + noise_amp * (2 * rng.random() - 1) for s in mix]
        write(os.path.join(out, "mics", name + ".wav"), mix)
        write(os.path.join(out, "clean", name + ".wav"), clean[mic])


if __name__ == "__main__":
    main(sys.argv[1])
