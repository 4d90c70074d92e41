#!/usr/bin/python3
"""A family of generated panel recordings, each drawn from a seed over wide
conditions, whose clean parts are known.

Where panels.py makes a fixed set (talkers taking turns, one noise, one room),
each panel here draws its own:
  microphones    2 to 16
  talkers        their levels spread over 0 to 15 dB; one may move, their
                 level on their own microphone drifting by up to 10 dB
  turns          overlapping 0 to 60 % of the time, with short interjections
                 while another talks and, on some panels, long silences
  bleed          3 to 30 dB down, drawn per pair of microphones around the
                 panel's own amount, 1 to 15 ms late
  noise          each microphone's own, -75 to -40 dBFS, white, pink or brown
                 (fans, air handling); on some panels one microphone 8 to 14 dB
                 noisier than the rest
  room           dry to reverberant (a diffuse tail 4 to 24 dB below the
                 loudest bleed, 0.2 to 1.0 s to die away)
  files          16 or 24 bits, 44.1 or 48 kHz
The same seed gives the same panel, byte for byte. A panel folder holds
mics/*.wav, clean/*.wav (each microphone's own talker alone, as that
microphone hears them), onsets.csv (microphone, first sample of each
utterance) and conditions.json (what was drawn).

Usage: family.py OUT SEED [SEED ...]
"""
import json
import os
import sys
import wave

import numpy as np

import make_session  # espeak-ng at its own rate
import panels

VOICE_RATE = make_session.RATE
# The development set may be tuned on: 100-199 from the start, and since
# 1.8.1 the panels once kept for validation (500-539, 700-739 and 900-1099,
# the held-out sets of 1.6.0 to 1.7.0 among them), whose misses had been
# looked into. The validation set's seeds are never tuned on: 1100-1139,
# 1140-1179, 1180-1219, 1220-1259, 1260-1299, 1300-1339, 1340-1379 and
# 1380-1419, the held-out sets of 1.8.0, 1.8.1, 1.8.2, 1.9.0, 1.10.0, 1.11.0,
# 1.12.0 and 1.13.0, each run once with its release. The held-out set is
# drawn anew for each release and run once, with the code as it is released.
DEVELOPMENT_SEEDS = list(range(100, 200)) + list(range(500, 540)) + list(range(700, 740)) + list(range(900, 1100))
VALIDATION_SEEDS = list(range(1100, 1420))
HELD_OUT_SEEDS = list(range(1420, 1460))
SEED_SETS = {"dev": DEVELOPMENT_SEEDS, "validation": VALIDATION_SEEDS, "held-out": HELD_OUT_SEEDS}

INTERJECTIONS = ["Yes.", "Right.", "Exactly.", "Sorry, may I add something?", "No, no.", "Mm hm."]


def resample(x, rate):
    """Band-limited resampling of a short clip from espeak-ng's rate."""
    if rate == VOICE_RATE:
        return x
    # Padded to a length whose transform at both rates is quick (espeak-ng's
    # 22050 Hz = 147 * 150; 44100 and 48000 are 2 and 320/147 times that).
    block = 147 * (1 << int(np.ceil(np.log2(max(1, len(x)) / 147))))
    n = block * rate // VOICE_RATE
    return (np.fft.irfft(np.fft.rfft(x, block), n) * (n / block))[: int(round(len(x) * rate / VOICE_RATE))]


def coloured_noise(rng, colour, length, rate):
    """Unit-RMS noise: white, pink (-3 dB an octave) or brown (-6 dB an octave, above 10 Hz)."""
    white = rng.standard_normal(length)
    if colour == "white":
        return white
    size = 1 << (length - 1).bit_length()
    spectrum = np.fft.rfft(white, size)
    f = np.maximum(np.fft.rfftfreq(size, 1.0 / rate), 10.0)
    spectrum *= f ** (-0.5 if colour == "pink" else -1.0)
    noise = np.fft.irfft(spectrum, size)[:length]
    return noise / np.sqrt(np.mean(noise * noise))


def room_tail(rng, seconds, rate):
    """A diffuse tail falling by 60 dB in the given time, after the direct sound; unit energy."""
    t = np.arange(int(seconds * rate)) / rate
    ir = rng.standard_normal(len(t)) * 10 ** (-3 * t / seconds)
    ir[: int(0.01 * rate)] = 0.0
    return ir / np.sqrt(np.sum(ir * ir))


def write(path, samples, rate, bits):
    full = (1 << (bits - 1)) - 1
    data = np.clip(np.round(samples * full), -full - 1, full).astype("<i4")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(data.view(np.uint8).reshape(-1, 4)[:, : bits // 8].tobytes())


def draw_conditions(rng):
    mics = int(rng.choice([2, 3, 4, 5, 6, 8, 10, 12, 16]))
    noisy_mic = int(rng.randint(mics)) if rng.random_sample() < 0.35 else -1
    bleed = float(rng.uniform(6, 27))
    return {
        "mics": mics,
        "rate": int(rng.choice([44100, 48000])),
        "bits": int(rng.choice([16, 24])),
        "level_spread_db": float(rng.uniform(0, 15)),
        "overlap": float(rng.uniform(0, 0.6)),
        "interjections": float(rng.uniform(0, 0.5)),        # chance of one during a turn
        "long_silences": int(rng.choice([0, 0, 1, 2])),
        "bleed_db": bleed,                                    # the panel's own amount, per pair +-3 dB
        "noise_db": float(rng.uniform(-75, -45)),
        "noise_colour": str(rng.choice(["white", "pink", "brown"])),
        "noisy_mic": noisy_mic,
        "noisy_mic_above_db": float(rng.uniform(8, 14)) if noisy_mic >= 0 else 0.0,
        "noisy_mic_colour": str(rng.choice(["white", "pink", "brown"])),
        "reverb_below_bleed_db": float(rng.uniform(4, 24)),
        "reverb_seconds": float(rng.uniform(0.2, 1.0)),
        "moving_talker": int(rng.randint(mics)) if rng.random_sample() < 0.3 else -1,
        "moving_drift_db": float(rng.uniform(4, 10)),
        "seconds": float(rng.uniform(25, 45)),
    }


def make_panel(folder, seed, voice_cache=None):
    """Draws the panel of this seed and writes it into folder; returns its conditions."""
    rng = np.random.RandomState(seed)
    c = draw_conditions(rng)
    mics, rate = c["mics"], c["rate"]
    voice_cache = {} if voice_cache is None else voice_cache

    def voice(talker, text):
        key = (talker, text, rate)
        if key not in voice_cache:
            voice_cache[key] = resample(np.array(make_session.speak(panels.VOICES[talker], text)), rate)
        return voice_cache[key]

    levels = [-c["level_spread_db"] * t / max(1, mics - 1) for t in range(mics)]
    rng.shuffle(levels)
    pieces = []  # (talker, start sample, samples)
    cursor, last, end = int(0.3 * rate), -1, int(c["seconds"] * rate)
    silences = sorted(rng.uniform(0.2, 0.8, c["long_silences"]) * end)
    order = list(rng.permutation(mics))
    while cursor < end or order:
        talker = order.pop() if order else int(rng.choice([t for t in range(mics) if t != last] or [0]))
        v = voice(talker, panels.SENTENCES[int(rng.randint(len(panels.SENTENCES)))])
        pieces.append((talker, cursor, v * 0.5 * 10 ** (levels[talker] / 20)))
        # Now and then someone else says a word or two meanwhile.
        if mics > 1 and rng.random_sample() < c["interjections"]:
            other = int(rng.choice([t for t in range(mics) if t != talker]))
            word = voice(other, INTERJECTIONS[int(rng.randint(len(INTERJECTIONS)))])
            pieces.append((other, cursor + int(rng.uniform(0.3, 0.8) * len(v)), word * 0.5 * 10 ** (levels[other] / 20)))
        # The next turn starts before this one ends as often as the panel overlaps.
        gap = -rng.uniform(0.2, 0.6) * len(v) if rng.random_sample() < c["overlap"] else rng.uniform(0.15, 0.6) * rate
        cursor += len(v) + int(gap)
        if silences and cursor > silences[0]:
            silences.pop(0)
            cursor += int(rng.uniform(3, 8) * rate)
        last = talker
    length = max(s + len(v) for _, s, v in pieces) + int(0.3 * rate)

    # Each talker alone, dry; the mover's level on their own microphone drifts.
    dry = np.zeros((mics, length))
    for talker, start, v in pieces:
        dry[talker, start:start + len(v)] += v
    own = dry.copy()
    if c["moving_talker"] >= 0:
        own[c["moving_talker"]] *= 10 ** (-c["moving_drift_db"] * np.linspace(0, 1, length) / 20)

    room = panels.convolve(dry.sum(axis=0), room_tail(rng, c["reverb_seconds"], rate)) * 10 ** (-(c["bleed_db"] - 3 + c["reverb_below_bleed_db"]) / 20)

    for sub in ("mics", "clean"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    pairs = {}
    for mic in range(mics):
        signal = own[mic].copy()
        for other in range(mics):
            if other != mic:
                down = float(np.clip(rng.uniform(c["bleed_db"] - 3, c["bleed_db"] + 3), 3, 30))
                delay = int(rng.uniform(1, 15) * rate / 1000)
                pairs[f"{other}->{mic}"] = round(down, 2)
                signal[delay:] += 10 ** (-down / 20) * dry[other, :length - delay]
        signal += room
        noise_db = c["noise_db"] + rng.uniform(-3, 3)
        colour = c["noise_colour"]
        if mic == c["noisy_mic"]:
            noise_db, colour = c["noise_db"] + c["noisy_mic_above_db"], c["noisy_mic_colour"]
        signal += 10 ** (noise_db / 20) * coloured_noise(rng, colour, length, rate)
        name = f"mic{mic + 1:02d}.wav"
        write(os.path.join(folder, "mics", name), signal, rate, c["bits"])
        write(os.path.join(folder, "clean", name), own[mic], rate, 24)

    with open(os.path.join(folder, "onsets.csv"), "w") as f:
        f.writelines(f"{talker},{start + panels.first_sound(v)}\n" for talker, start, v in sorted(pieces, key=lambda p: p[1]))
    conditions = {"seed": seed, **c, "talker_levels_db": [round(x, 2) for x in levels], "bleed_per_pair_db": pairs,
                  "length_s": round(length / rate, 2)}
    with open(os.path.join(folder, "conditions.json"), "w") as f:
        json.dump(conditions, f, indent=1)
    return conditions


if __name__ == "__main__":
    cache = {}
    for s in sys.argv[2:]:
        print(json.dumps(make_panel(os.path.join(sys.argv[1], f"seed-{s}"), int(s), cache)))
