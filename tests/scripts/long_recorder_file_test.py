#!/usr/bin/env python3
"""A field recorder's take past 4 GiB through mutebrook-render: 50 minutes of 8
channels of 32-bit float, as RF64, with --channels-as-tracks.

usage: long_recorder_file_test.py TOOL BUNDLE WORK_FOLDER

The input is a sparse file: silence but for its last second, where channel 1
talks and the others hear it 30 dB down. The output must be an RF64 whose
64-bit sizes are right, that libsndfile reads, and whose last second holds the
talker at its level and the others turned down. Prints the speed (times real
time) and the tool's peak memory; removes its files whatever happens. Where the
disk cannot hold the output, says so and exits with SKIPPED (CTest's skip code)
rather than fail on a full disk."""
import math
import os
import resource
import shutil
import struct
import subprocess
import sys
import time

RATE = 48000
CHANNELS = 8
MINUTES = 50
FRAME_BYTES = CHANNELS * 4
FRAMES = MINUTES * 60 * RATE
SKIPPED = 77
DISK_MARGIN_BYTES = 512 * 1024 ** 2  # the short file, its output and the build's own writes meanwhile


def fail(message):
    sys.exit(f"long recorder file: {message}")


def ds64_wav_header(frames):
    """RF64 header with a ds64 chunk and an extensible float format chunk (mask 0xFF)."""
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, CHANNELS, RATE, RATE * FRAME_BYTES, FRAME_BYTES, 32, 22, 32, 0xFF)
    fmt += bytes([3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71])
    data_bytes = frames * FRAME_BYTES
    header_rest = 8 + 28 + 8 + len(fmt) + 8  # ds64, fmt and data headers after "WAVE"
    riff_size = 4 + header_rest + data_bytes
    return (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE"
            + b"ds64" + struct.pack("<IQQQI", 28, riff_size, data_bytes, frames, 0)
            + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"data" + struct.pack("<I", 0xFFFFFFFF))


def last_second(frames):
    """Channel 1 a 300 Hz tone at -10 dBFS, the others the same 30 dB down (in phase with the file's end)."""
    out = []
    start = frames - RATE
    for i in range(RATE):
        x = math.sin(2 * math.pi * 300 * (start + i) / RATE)
        out.append([0.316 * x] + [0.01 * x] * (CHANNELS - 1))
    return out


def read_last_second(path, frames):
    with open(path, "rb") as f:
        head = f.read(4096)
        if head[:4] != b"RF64" or head[8:12] != b"WAVE":
            fail(f"{path} is not an RF64 file: {head[:4]!r}")
        pos, sound = 12, None
        while pos + 8 <= len(head):
            chunk, size = head[pos:pos + 4], struct.unpack("<I", head[pos + 4:pos + 8])[0]
            if chunk == b"ds64":
                riff_size, data_bytes, sample_count = struct.unpack("<QQQ", head[pos + 8:pos + 32])
            if chunk == b"data":
                sound = pos + 8
                break
            pos += 8 + size + (size & 1)
        if sound is None:
            fail(f"{path}: no sound data in the first 4 KiB")
        if size != 0xFFFFFFFF:
            fail(f"{path}: the data chunk's 32-bit size is {size:#x}, not -1")
        if data_bytes != frames * FRAME_BYTES or sample_count != frames:
            fail(f"{path}: ds64 says {data_bytes} bytes, {sample_count} frames; expected {frames * FRAME_BYTES}, {frames}")
        if riff_size != os.path.getsize(path) - 8:
            fail(f"{path}: ds64's RIFF size {riff_size} is not the file's size less 8 ({os.path.getsize(path) - 8})")
        f.seek(sound + (frames - RATE) * FRAME_BYTES)
        raw = f.read(RATE * FRAME_BYTES)
    values = struct.unpack("<%df" % (RATE * CHANNELS), raw)
    return [values[i * CHANNELS:(i + 1) * CHANNELS] for i in range(RATE)]


def rms_db(rows, channel, skip):
    values = [row[channel] for row in rows[skip:]]
    mean_square = sum(v * v for v in values) / len(values)
    return 10 * math.log10(mean_square) if mean_square > 0 else -200.0


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tool, bundle, work = sys.argv[1:]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    needed = FRAMES * FRAME_BYTES + DISK_MARGIN_BYTES
    free = shutil.disk_usage(work).free
    if free < needed:
        shutil.rmtree(work, ignore_errors=True)
        print(f"long recorder file: skipped, the output needs {needed / 1e9:.1f} GB free in {work}, "
              f"the disk has {free / 1e9:.1f} GB")
        sys.exit(SKIPPED)
    try:
        run(tool, bundle, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(tool, bundle, work):
    frames = FRAMES
    source = os.path.join(work, "take.wav")
    with open(source, "wb") as f:
        header = ds64_wav_header(frames)
        f.write(header)
        f.truncate(len(header) + frames * FRAME_BYTES)  # sparse: silence costs no disk
        f.seek(len(header) + (frames - RATE) * FRAME_BYTES)
        f.write(b"".join(struct.pack("<%df" % CHANNELS, *row) for row in last_second(frames)))

    started = time.monotonic()
    done = subprocess.run([tool, "--channels-as-tracks", source, os.path.join(work, "out"), "--plugin", bundle],
                          capture_output=True, text=True)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        fail(f"the tool failed ({done.returncode}): {done.stderr.strip()}")
    peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0

    output = os.path.join(work, "out", "take.wav")
    size = os.path.getsize(output)
    if size <= 4 * 1024 ** 3:
        fail(f"the output has {size} bytes, not past 4 GiB")
    rows = read_last_second(output, frames)

    # What a common reader makes of it.
    info = subprocess.run(["sndfile-info", output], capture_output=True, text=True).stdout
    if f"Frames      : {frames}" not in info:
        fail("sndfile-info does not read it whole:\n" + info)

    # The last second, once the gains have settled (its first half second left
    # out), as the same second comes out of a short file that holds it alone.
    short_frames = 2 * RATE
    short = os.path.join(work, "short.wav")
    with open(short, "wb") as f:
        f.write(ds64_wav_header(short_frames))
        f.write(b"".join(struct.pack("<%df" % CHANNELS, *row) for row in last_second(short_frames) * 2))
    done = subprocess.run([tool, "--channels-as-tracks", short, os.path.join(work, "short-out"), "--plugin", bundle],
                          capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"the tool failed on the short file ({done.returncode}): {done.stderr.strip()}")
    reference = read_last_second(os.path.join(work, "short-out", "short.wav"), short_frames)

    expected = last_second(frames)
    settle = RATE // 2
    gains = [rms_db(rows, ch, settle) - rms_db(expected, ch, settle) for ch in range(CHANNELS)]
    reference_gains = [rms_db(reference, ch, settle) - rms_db(expected, ch, settle) for ch in range(CHANNELS)]
    for ch in range(CHANNELS):
        if abs(gains[ch] - reference_gains[ch]) > 0.1:
            fail(f"channel {ch + 1}'s last second comes out at {gains[ch]:+.2f} dB, against {reference_gains[ch]:+.2f} dB from a short file")
    if max(gains[1:]) > gains[0] - 20.0:
        fail(f"the channels that only hear the talker come out at {max(gains[1:]):+.2f} dB, the talker's at {gains[0]:+.2f} dB")
    talker, bleed = gains[0], gains[1:]

    audio = frames / RATE
    print(f"{MINUTES} min of {CHANNELS} channels of 32-bit float ({size / 1e9:.2f} GB as RF64) in {seconds:.1f} s: "
          f"{audio / seconds:.0f}x real time, peak memory {peak_mb:.0f} MB; "
          f"last second: talker {talker:+.2f} dB, the others {max(bleed):+.1f} dB or less")


if __name__ == "__main__":
    main()
