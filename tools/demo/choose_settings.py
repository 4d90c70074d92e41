#!/usr/bin/python3
"""Measures Mutebrook's settings on generated panels, for choosing them from figures.

For 2, 4, 8 and 16 microphones and three amounts of bleed (each microphone
hears the others 6-12, 12-18 or 24-30 dB down), talkers (espeak-ng voices,
their levels spread over 12 dB) take turns over a noise floor at -62 dBFS.
Each panel is automixed by mutebrook-render with several sets of settings, and
measured against the clean voices:

  talker gain   the level change of the active talker's own microphone, while
                that talker speaks (0 dB: untouched)
  bleed cut     how much quieter the microphones whose talker is silent get
                while someone else speaks (what the automix is for)
  first 100 ms  the level change over the first 100 ms of each utterance on
                its own microphone (a slow detector or a gate that opens late
                clips first words; the averages above hide it)

Writes OUT/settings.md (the table), OUT/settings.csv (for the plot) and the
panels. Usage: choose_settings.py OUT RENDER_TOOL PLUGIN_BUNDLE
"""
import csv
import os
import subprocess
import sys
import wave

import numpy as np

import make_session  # the demo's talkers: espeak-ng at its own rate

RATE = make_session.RATE
NOISE_DB = -62.0
MIC_COUNTS = [2, 4, 8, 16]
BLEED_RANGES = [(6, 12), (12, 18), (24, 30)]
LEVEL_SPREAD_DB = 12.0  # between the quietest and the loudest talker
VOICES = ["en-us+m3", "en-gb+f2", "en-us+m7", "en-gb+m1", "en-us+f4", "en-gb-scotland+m2", "en-us+f1", "en-gb+m5",
          "en-us+m1", "en-gb+f4", "en-029+m3", "en-us+f3", "en-gb+m7", "en-us+m5", "en-gb+f1", "en-us+f5"]
SENTENCES = ["Thank you, that is a good question for the whole panel.",
             "In a room like this every microphone hears everyone else.",
             "Let me add one thing before we move on to the next point.",
             "I think the audience will want to hear about that too.",
             "Yes, and the automixer turns the idle microphones down."]

# The settings measured: the defaults, and what a working engineer would try.
SETTINGS = [
    ("default", []),
    ("short window", ["--set", "rmsWindow=50"]),
    ("short window, bleed rejection -6", ["--set", "rmsWindow=50", "--set", "bleedReject=-6"]),
    ("short window, bleed rejection -6, noise floor -45",
     ["--set", "rmsWindow=50", "--set", "bleedReject=-6", "--set", "threshold=-45"]),
    ("shortest window, bleed rejection -6, noise floor -45",
     ["--set", "rmsWindow=10", "--set", "bleedReject=-6", "--set", "threshold=-45"]),
]
RECOMMENDED = "short window, bleed rejection -6"


def speak(voice, text):
    return np.array(make_session.speak(voice, text))


def write(path, samples):
    data = np.clip(np.round(samples * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def read(path):
    with wave.open(path) as w:
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0


def make_panel(folder, mics, bleed_range, rng, voice_cache):
    """Each talker speaks twice (once for 16), in turns, at its own level."""
    turns = [t for _ in range(2 if mics < 16 else 1) for t in range(mics)]
    levels = [-LEVEL_SPREAD_DB * t / max(1, mics - 1) for t in range(mics)]  # 0 dB down to -12 dB
    rng.shuffle(turns)
    pieces, cursor, onsets = [], int(0.3 * RATE), []
    for n, talker in enumerate(turns):
        sentence = (talker + n) % len(SENTENCES)
        key = (talker, sentence)
        if key not in voice_cache:
            voice_cache[key] = speak(VOICES[talker], SENTENCES[sentence])
        voice = voice_cache[key] * 0.5 * 10 ** (levels[talker] / 20)
        pieces.append((talker, cursor, voice))
        onsets.append((talker, cursor))
        cursor += len(voice) + int(0.35 * RATE)
    length = cursor + int(0.3 * RATE)

    clean = np.zeros((mics, length))
    for talker, start, voice in pieces:
        clean[talker, start:start + len(voice)] += voice

    noise = 10 ** (NOISE_DB / 20) * np.sqrt(3)
    os.makedirs(os.path.join(folder, "mics"), exist_ok=True)
    names = []
    for mic in range(mics):
        signal = clean[mic].copy()
        for other in range(mics):
            if other != mic:
                gain = 10 ** (-rng.uniform(*bleed_range) / 20)
                delay = int(rng.uniform(2, 8) * RATE / 1000)
                signal[delay:] += gain * clean[other, :length - delay]
        signal += noise * (2 * rng.random_sample(length) - 1)
        name = f"mic{mic + 1:02d}.wav"
        write(os.path.join(folder, "mics", name), signal)
        names.append(name)
    return names, clean, onsets


def energy(x):
    return float(np.mean(x * x)) if len(x) else 0.0


def db(ratio):
    return 10 * np.log10(max(ratio, 1e-12))


def measure(folder, automixed, names, clean, onsets):
    frame = RATE // 50
    mics, length = clean.shape
    talk_in = talk_out = bleed_in = bleed_out = 0.0
    for mic, name in enumerate(names):
        before = read(os.path.join(folder, "mics", name))[:length]
        after = read(os.path.join(automixed, name))[:length]
        for start in range(0, length - frame, frame):
            own = energy(clean[mic, start:start + frame])
            others = max(energy(clean[o, start:start + frame]) for o in range(mics) if o != mic)
            b, a = energy(before[start:start + frame]), energy(after[start:start + frame])
            if own > 10 ** (-45 / 10):
                talk_in, talk_out = talk_in + b, talk_out + a
            elif own < 10 ** (-90 / 10) and others > 10 ** (-45 / 10):
                bleed_in, bleed_out = bleed_in + b, bleed_out + a

    first = []
    window = RATE // 10
    for talker, start in onsets:
        before = read(os.path.join(folder, "mics", names[talker]))[start:start + window]
        after = read(os.path.join(automixed, names[talker]))[start:start + window]
        first.append(db(energy(after) / energy(before)))

    return db(talk_out / talk_in), db(bleed_in / bleed_out), float(np.mean(first))


def main(out, tool, bundle):
    rng = np.random.RandomState(2026)
    voice_cache = {}
    rows = []
    for mics in MIC_COUNTS:
        for bleed_range in BLEED_RANGES:
            folder = os.path.join(out, f"{mics:02d}-mics-bleed-{bleed_range[0]}-{bleed_range[1]}")
            names, clean, onsets = make_panel(folder, mics, bleed_range, rng, voice_cache)
            for label, options in SETTINGS:
                automixed = os.path.join(folder, "automixed-" + label.replace(", ", "_").replace(" ", "-"))
                subprocess.run([tool, *[os.path.join(folder, "mics", n) for n in names], automixed, "--overwrite",
                                "--plugin", bundle, *options], check=True, stdout=subprocess.DEVNULL)
                gain, cut, onset = measure(folder, automixed, names, clean, onsets)
                rows.append({"mics": mics, "bleed": f"{bleed_range[0]}-{bleed_range[1]} dB down", "settings": label,
                             "talker_gain_db": round(gain, 1), "bleed_cut_db": round(cut, 1), "first_100ms_db": round(onset, 1)})
                print(f"{mics:2d} mics, bleed {bleed_range[0]:2d}-{bleed_range[1]:2d} dB down, {label}: "
                      f"talker {gain:+.1f} dB, bleed cut {cut:.1f} dB, first 100 ms {onset:+.1f} dB", flush=True)

    with open(os.path.join(out, "settings.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0]))
        writer.writeheader()
        writer.writerows(rows)

    with open(os.path.join(out, "settings.md"), "w") as f:
        f.write("| mics | bleed | " + " | ".join(label for label, _ in SETTINGS) + " |\n")
        f.write("|---|---|" + "---|" * len(SETTINGS) + "\n")
        for mics in MIC_COUNTS:
            for lo, hi in BLEED_RANGES:
                cells = []
                for label, _ in SETTINGS:
                    r = next(r for r in rows if r["mics"] == mics and r["bleed"] == f"{lo}-{hi} dB down" and r["settings"] == label)
                    cells.append(f"{r['talker_gain_db']:+.1f} / {r['bleed_cut_db']:.1f} / {r['first_100ms_db']:+.1f}")
                f.write(f"| {mics} | {lo}-{hi} dB | " + " | ".join(cells) + " |\n")
    print(f"\ntable: {os.path.join(out, 'settings.md')} (talker gain / bleed cut / first 100 ms, in dB)")


if __name__ == "__main__":
    main(*sys.argv[1:4])
