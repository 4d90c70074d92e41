#!/usr/bin/env python3
"""Runs mutebrook-render.exe under Wine and the Linux mutebrook-render on the same
short generated panel (three microphones taking turns, each hearing the others
15 dB down) and compares what they write, track by track and the mix.

usage: render_matches_linux.py WORK_FOLDER LINUX_TOOL LINUX_BUNDLE WINDOWS_TOOL WINDOWS_BUNDLE WINE

Passes when every output differs from the Linux one by less than -100 dB
relative to the signal (the largest difference against the file's RMS); says
whether the two are bit-identical."""
import math
import os
import random
import shutil
import struct
import subprocess
import sys

RATE = 48000
SECONDS = 3.0


def write_float_wav(path, samples):
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHHH", 3, 1, RATE, RATE * 4, 4, 32, 0)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<II", 4, len(samples))
            + b"data" + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HH", data[pos + 8:pos + 12])
        if chunk == b"data":
            if fmt != (3, 1):
                sys.exit(f"{path}: expected mono 32-bit float, found format {fmt}")
            return struct.unpack("<%df" % (size // 4), data[pos + 8:pos + 8 + size])
        pos += 8 + size + (size & 1)
    sys.exit(f"{path}: no sound data")


def make_panel(folder):
    """Three talkers, each speaking for a second in turn (noise shaped into
    syllables), every microphone hearing the others 15 dB down over a noise floor."""
    rng = random.Random(7)
    n = int(SECONDS * RATE)
    voices = []
    for talker in range(3):
        voice = []
        for i in range(n):
            t = i / RATE
            speaking = int(t) % 3 == talker
            syllable = 0.5 + 0.5 * math.sin(2 * math.pi * 4 * t) if speaking else 0.0
            voice.append(0.2 * syllable * (2 * rng.random() - 1))
        voices.append(voice)
    bleed = 10 ** (-15 / 20)
    names = []
    for mic in range(3):
        samples = [voices[mic][i] + bleed * sum(voices[o][i] for o in range(3) if o != mic) + 0.0005 * (2 * rng.random() - 1)
                   for i in range(n)]
        name = f"mic{mic + 1}.wav"
        write_float_wav(os.path.join(folder, name), samples)
        names.append(name)
    return names


def main():
    work, linux_tool, linux_bundle, windows_tool, windows_bundle, wine = (os.path.abspath(a) for a in sys.argv[1:7])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    names = make_panel(work)
    options = ["--set", "threshold=-50", "--mix"]

    def windows_path(path):
        return "Z:" + os.path.realpath(path).replace("/", "\\")

    subprocess.run([linux_tool, *names, "linux", *options, "linux/mix.wav", "--plugin", linux_bundle],
                   cwd=work, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([wine, windows_tool, *names, "windows", *options, "windows\\mix.wav", "--plugin", windows_path(windows_bundle)],
                   cwd=work, check=True, stdout=subprocess.DEVNULL)

    worst = -math.inf
    identical = True
    for name in names + ["mix.wav"]:
        a = read_float_wav(os.path.join(work, "linux", name))
        b = read_float_wav(os.path.join(work, "windows", name))
        if len(a) != len(b):
            sys.exit(f"{name}: {len(a)} samples from Linux, {len(b)} from Windows")
        rms = math.sqrt(sum(x * x for x in a) / len(a))
        difference = max(abs(x - y) for x, y in zip(a, b))
        identical = identical and a == b
        level = 20 * math.log10(difference / rms) if difference > 0 else -math.inf
        worst = max(worst, level)
        print(f"  {name}: largest difference {level:.1f} dB below the signal's RMS")

    print("the Windows tool's outputs are " + ("bit-identical to the Linux tool's" if identical
          else f"within {worst:.1f} dB of the Linux tool's"))
    if worst >= -100:
        sys.exit("the Windows render tool differs from the Linux one by more than -100 dB")


if __name__ == "__main__":
    main()
