#!/usr/bin/python3
"""Generated panel recordings whose clean parts are known, for the settings study.

Talkers (espeak-ng voices, their levels spread over 12 dB) take turns; each
microphone hears its own talker, every other talker 6-12, 12-18 or 24-30 dB
down and a few milliseconds late, the room's reverberation (a diffuse tail
6 dB below the loudest bleed, 0.4 s to die away), and noise at -62 dBFS.
A panel folder holds mics/*.wav (what the automixer gets), clean/*.wav (each
microphone's own talker alone, as that microphone hears them directly) and
onsets.csv (microphone index, first sample of each utterance: its first sound,
not the silence espeak-ng puts before it).
"""
import os
import wave

import numpy as np

import make_session  # the demo's talkers: espeak-ng at its own rate

RATE = make_session.RATE
NOISE_DB = -62.0
LEVEL_SPREAD_DB = 12.0  # between the quietest and the loudest talker
REVERB_BELOW_BLEED_DB = 6.0
REVERB_SECONDS = 0.4    # to fall by 60 dB
VOICES = ["en-us+m3", "en-gb+f2", "en-us+m7", "en-gb+m1", "en-us+f4", "en-gb-scotland+m2", "en-us+f1", "en-gb+m5",
          "en-us+m1", "en-gb+f4", "en-029+m3", "en-us+f3", "en-gb+m7", "en-us+m5", "en-gb+f1", "en-us+f5"]
SENTENCES = ["Thank you, that is a good question for the whole panel.",
             "In a room like this every microphone hears everyone else.",
             "Let me add one thing before we move on to the next point.",
             "I think the audience will want to hear about that too.",
             "Yes, and the automixer turns the idle microphones down."]


def write(path, samples):
    # 24-bit: renders keep their input's encoding, and 16-bit outputs would put
    # a floor under the bleed near -96 dBFS that hides cuts beyond about 40 dB.
    data = np.clip(np.round(samples * 8388607), -8388608, 8388607).astype("<i4")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(3)
        w.setframerate(RATE)
        w.writeframes(data.view(np.uint8).reshape(-1, 4)[:, :3].tobytes())


def first_sound(voice):
    """Where the voice first comes within 60 dB of its peak."""
    return int(np.argmax(np.abs(voice) > 1e-3 * np.max(np.abs(voice))))


def room_tail(rng, length):
    """A diffuse reverberation tail: decaying noise, normalised to unit energy."""
    n = int(REVERB_SECONDS * RATE)
    t = np.arange(n) / RATE
    ir = rng.standard_normal(n) * 10 ** (-3 * t / REVERB_SECONDS)
    ir[: int(0.01 * RATE)] = 0.0  # the tail arrives after the direct sound
    return ir / np.sqrt(np.sum(ir * ir))


def convolve(x, ir):
    n = len(x) + len(ir) - 1
    size = 1 << (n - 1).bit_length()
    return np.fft.irfft(np.fft.rfft(x, size) * np.fft.rfft(ir, size), size)[: len(x)]


def make_panel(folder, mics, bleed_range, rng, voice_cache):
    """Each talker speaks twice (once for 12 or more), in turns, at its own level."""
    turns = [t for _ in range(2 if mics < 12 else 1) for t in range(mics)]
    levels = [-LEVEL_SPREAD_DB * t / max(1, mics - 1) for t in range(mics)]  # 0 dB down to -12 dB
    rng.shuffle(turns)
    pieces, cursor, onsets = [], int(0.3 * RATE), []
    for n, talker in enumerate(turns):
        sentence = (talker + n) % len(SENTENCES)
        key = (talker, sentence)
        if key not in voice_cache:
            voice_cache[key] = np.array(make_session.speak(VOICES[talker], SENTENCES[sentence]))
        voice = voice_cache[key] * 0.5 * 10 ** (levels[talker] / 20)
        pieces.append((talker, cursor, voice))
        onsets.append((talker, cursor + first_sound(voice)))
        cursor += len(voice) + int(0.35 * RATE)
    length = cursor + int(0.3 * RATE)

    clean = np.zeros((mics, length))
    for talker, start, voice in pieces:
        clean[talker, start:start + len(voice)] += voice
    everyone = clean.sum(axis=0)

    noise = 10 ** (NOISE_DB / 20) * np.sqrt(3)
    reverb = 10 ** (-(bleed_range[0] + REVERB_BELOW_BLEED_DB) / 20)
    for sub in ("mics", "clean"):
        os.makedirs(os.path.join(folder, sub), exist_ok=True)
    names = []
    for mic in range(mics):
        signal = clean[mic].copy()
        for other in range(mics):
            if other != mic:
                gain = 10 ** (-rng.uniform(*bleed_range) / 20)
                delay = int(rng.uniform(2, 8) * RATE / 1000)
                signal[delay:] += gain * clean[other, :length - delay]
        signal += reverb * convolve(everyone, room_tail(rng, length))
        signal += noise * (2 * rng.random_sample(length) - 1)
        name = f"mic{mic + 1:02d}.wav"
        write(os.path.join(folder, "mics", name), signal)
        write(os.path.join(folder, "clean", name), clean[mic])
        names.append(name)
    with open(os.path.join(folder, "onsets.csv"), "w") as f:
        f.writelines(f"{talker},{start}\n" for talker, start in onsets)
    return names
