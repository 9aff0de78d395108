#!/usr/bin/env python3
"""Finds the gaps in a recorded sound: runs of frames that do not change.

A tone that plays on never holds the same value on every channel for a
millisecond; a sound server left without samples plays silence, and a driver
that repeats its last buffer plays a run of equal frames. Both show here.

Usage: find_gaps.py RECORDING.wav [--min-ms MS]

Reads a PCM WAVE file (8, 16, 24 or 32-bit integer samples, any number of
channels; a header whose data length is wrong or unset, as a recorder killed
while writing leaves it, is taken to run to the end of the file). Looks only
between the first and the last frame that is not silent, and prints one line per
run of at least MS milliseconds (default 1) of identical frames:

    gap at 3.201417 s: 2.5 ms (240 frames)

then a summary line:

    sound from 0.402010 s to 20.412667 s: 20.010656 s, 0 gaps of 1 ms or more

Exit status: 0 without gaps, 1 with gaps (or no sound at all), 2 when the file
cannot be read as a PCM WAVE file.

A recording from a PulseAudio null sink's monitor, for instance:

    parec -d SINK.monitor --file-format=wav --rate=96000 --channels=2 \
          --format=s16le rec.wav &
    (wait until rec.wav has grown past a few hundred kilobytes: the recorder runs)
    ztone play --loop --seconds 20
    kill -INT %1; wait
    find_gaps.py rec.wav

Keep parec's own (long) latency: with a short one (--latency-msec) the server
rewinds the sink when a stream starts, and the monitor misses the first few
milliseconds of the sound, so its measured length comes out short.
"""

import struct
import sys


def read_wave(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF/WAVE file")
    pos = 12
    fmt = None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = pos + 8
        if chunk == b"fmt ":
            tag, channels, rate, _, block, bits = struct.unpack("<HHIIHH", data[body:body + 16])
            if tag == 0xFFFE and size >= 40:  # WAVE_FORMAT_EXTENSIBLE: the real tag is in the sub-format
                tag = struct.unpack("<H", data[body + 24:body + 26])[0]
            if tag != 1:
                raise ValueError("samples are not integer PCM (format tag %d)" % tag)
            fmt = (channels, rate, block, bits)
        elif chunk == b"data":
            if fmt is None:
                raise ValueError("data chunk before the fmt chunk")
            end = len(data) if size in (0, 0xFFFFFFFF) or body + size > len(data) else body + size
            return fmt, data[body:end]
        pos = body + size + (size & 1)
    raise ValueError("no data chunk")


def main(argv):
    args = argv[1:]
    min_ms = 1.0
    if "--min-ms" in args:
        i = args.index("--min-ms")
        try:
            min_ms = float(args[i + 1])
        except (IndexError, ValueError):
            print("find_gaps.py: --min-ms needs a number of milliseconds", file=sys.stderr)
            return 2
        del args[i:i + 2]
    if len(args) != 1 or args[0].startswith("-"):
        print(__doc__.split("\n\n")[2], file=sys.stderr)
        return 2
    try:
        (channels, rate, block, bits), samples = read_wave(args[0])
    except (OSError, ValueError, struct.error) as e:
        print("find_gaps.py: %s: %s" % (args[0], e), file=sys.stderr)
        return 2
    if channels == 0 or block == 0 or rate == 0:
        print("find_gaps.py: %s: the fmt chunk is damaged" % args[0], file=sys.stderr)
        return 2
    frames = len(samples) // block
    # Frames as byte strings: equal frames compare equal whatever the sample format.
    silent = b"\x80" * block if bits == 8 else b"\x00" * block
    frame = [samples[k * block:(k + 1) * block] for k in range(frames)]
    first = next((k for k in range(frames) if frame[k] != silent), None)
    if first is None:
        print("no sound in %d frames" % frames)
        return 1
    last = next(k for k in range(frames - 1, -1, -1) if frame[k] != silent)
    shortest = max(2, int(round(min_ms * rate / 1000.0)))
    gaps = 0
    k = first
    while k <= last:
        run = k + 1
        while run <= last and frame[run] == frame[k]:
            run += 1
        if run - k >= shortest:
            gaps += 1
            print("gap at %.6f s: %.1f ms (%d frames)" % (k / rate, (run - k) * 1000.0 / rate, run - k))
        k = run
    length = (last + 1 - first) / rate
    print("sound from %.6f s to %.6f s: %.6f s, %d gaps of %g ms or more" %
          (first / rate, (last + 1) / rate, length, gaps, min_ms))
    return 1 if gaps else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
