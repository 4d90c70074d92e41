"""--loudness on raw speech reaches its target, measured apart from the tool.

Generated speech (espeak-ng, at 48 kHz) as a stereo track asked for -16 LUFS
and as a mono one asked for -19: the mix the tool writes is measured here with
a meter of its own, written from ITU-R BS.1770-4 (K-weighting, 400 ms blocks,
the two gates) and a true peak from band-limited interpolation (the spectrum
zero-padded, 8x), not with libebur128, which the tool uses.

usage: loudness_target_test.py TOOL BUNDLE WORK_FOLDER
"""
import math
import os
import re
import shutil
import subprocess
import sys

import numpy as np

RATE = 48000
SPEECH = ("Welcome back to the panel. Today we talk about microphones, rooms and the people in them. "
          "Some of us speak softly, some of us do not, and the automix has to keep up with all of it.")


def read_wav(path):
    """A 24-bit PCM WAV (plain or extensible) as one array per channel, in -1..1."""
    data = open(path, "rb").read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    at, channels, sound = 12, 0, None
    while at + 8 <= len(data):
        kind, size = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "little")
        if kind == b"fmt ":
            channels = int.from_bytes(data[at + 10:at + 12], "little")
            assert int.from_bytes(data[at + 12:at + 16], "little") == RATE and int.from_bytes(data[at + 22:at + 24], "little") == 24, path
        elif kind == b"data":
            sound = data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raw = np.frombuffer(sound, dtype=np.uint8).reshape(-1, 3).astype(np.int32)
    ints = raw[:, 0] | (raw[:, 1] << 8) | (raw[:, 2] << 16)
    ints = np.where(ints >= 1 << 23, ints - (1 << 24), ints)
    return (ints / float(1 << 23)).reshape(-1, channels).T


def biquad(x, b, a):
    y = np.zeros_like(x)
    x1 = x2 = y1 = y2 = 0.0
    for n, xn in enumerate(x):
        yn = b[0] * xn + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2
        x2, x1, y2, y1 = x1, xn, y1, yn
        y[n] = yn
    return y


def integrated_loudness(channels):
    # BS.1770-4's K-weighting at 48 kHz: a high shelf, then a high pass.
    shelf = ([1.53512485958697, -2.69169618940638, 1.19839281085285], [1.0, -1.69065929318241, 0.73248077421585])
    high_pass = ([1.0, -2.0, 1.0], [1.0, -1.99004745483398, 0.99007225036621])
    weighted = [biquad(biquad(c, *shelf), *high_pass) for c in channels]
    block, step = int(0.4 * RATE), int(0.1 * RATE)
    starts = range(0, len(weighted[0]) - block + 1, step)
    powers = np.array([sum(np.mean(c[s:s + block] ** 2) for c in weighted) for s in starts])
    loudness = -0.691 + 10 * np.log10(np.maximum(powers, 1e-20))
    above_absolute = powers[loudness > -70.0]
    relative = -0.691 + 10 * math.log10(np.mean(above_absolute)) - 10.0
    gated = powers[(loudness > -70.0) & (loudness > relative)]
    return -0.691 + 10 * math.log10(np.mean(gated))


def true_peak_db(channels, factor=8):
    peak = 0.0
    for c in channels:
        spectrum = np.fft.rfft(c)
        padded = np.zeros(len(c) * factor // 2 + 1, dtype=complex)
        padded[:len(spectrum)] = spectrum
        peak = max(peak, np.max(np.abs(np.fft.irfft(padded, len(c) * factor))) * factor)
    return 20 * math.log10(peak)


def main():
    tool, bundle, work = (os.path.abspath(a) for a in sys.argv[1:4])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    speech = os.path.join(work, "speech.wav")
    subprocess.run(["espeak-ng", "-s", "150", "-w", os.path.join(work, "raw.wav"), SPEECH], check=True)
    subprocess.run(["sox", os.path.join(work, "raw.wav"), "-r", str(RATE), "-b", "24", speech], check=True)
    subprocess.run(["sox", speech, "-c", "2", os.path.join(work, "stereo.wav")], check=True)

    failures = []
    for source, target in (("stereo.wav", -16.0), ("speech.wav", -19.0)):
        out = os.path.join(work, f"out{int(-target)}")
        said = subprocess.run([tool, os.path.join(work, source), out, "--mix", os.path.join(out, "mix.wav"), "--loudness", str(target),
                               "--plugin", bundle], check=True, stdout=subprocess.PIPE, text=True).stdout
        mix = read_wav(os.path.join(out, "mix.wav"))
        loudness, peak = integrated_loudness(mix), true_peak_db(mix)
        print(f"{source} asked for {target:.1f} LUFS: {loudness:.2f} LUFS, true peak {peak:.2f} dBTP")

        # The tool's own figures (libebur128) say the same.
        figures = re.search(r"the mix: (-?[0-9.]+) LUFS integrated, true peak (-?[0-9.]+) dBTP", said)
        if not figures or abs(float(figures.group(1)) - target) > 0.1 or float(figures.group(2)) > -1.0:
            failures.append(f"{source}: the tool says {figures.group(0) if figures else said}")
        if abs(loudness - target) > 0.1:
            failures.append(f"{source}: {loudness:.2f} LUFS, not {target:.1f}")
        if peak > -1.0:
            failures.append(f"{source}: true peak {peak:.2f} dBTP, over -1.0")
    if failures:
        sys.exit("; ".join(failures))


if __name__ == "__main__":
    main()
