#!/usr/bin/env python3
"""Finds the gaps in a recorded sound, as the desktop tests do (desktop.gaps): runs
of silence or of one repeated frame inside the sound.

A tone that plays on never holds the same value on every channel for a
millisecond; a sound server left without samples plays silence, and a driver
that repeats its last buffer plays a run of equal frames. Both show here.

Usage: find_gaps.py RECORDING.wav [--min-ms MS] [--floor LEVEL]

Reads a PCM WAVE file (8, 16, 24 or 32-bit integer samples, any number of
channels; a header whose data length is wrong or unset, as a recorder killed
while writing leaves it, is taken to run to the end of the file). Looks only
between the first and the last frame where some channel reaches LEVEL (default 2,
in steps of the file's samples), and prints one line per run of at least MS
milliseconds (default 1) of frames below LEVEL or of one repeated frame:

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

import os
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402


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


def channels_of(fmt, samples):
    """The samples of each channel as signed integers (8-bit ones made signed)."""
    channels, _, block, bits = fmt
    width = bits // 8
    if width not in (1, 2, 3, 4) or block != channels * width:
        raise ValueError("%d-bit samples in %d-byte frames cannot be read" % (bits, block))
    frames = len(samples) // block
    if width == 1:
        values = [v - 128 for v in samples[:frames * block]]
    elif width == 3:
        values = [int.from_bytes(samples[k:k + 3], "little", signed=True) for k in range(0, frames * block, 3)]
    else:
        values = list(struct.unpack("<%d%s" % (frames * channels, "h" if width == 2 else "i"),
                                    samples[:frames * block]))
    return [values[c::channels] for c in range(channels)]


def main(argv):
    args = argv[1:]
    options = {"--min-ms": 1.0, "--floor": 2.0}
    for name in options:
        if name in args:
            i = args.index(name)
            try:
                options[name] = float(args[i + 1])
            except (IndexError, ValueError):
                print("find_gaps.py: %s needs a number" % name, file=sys.stderr)
                return 2
            del args[i:i + 2]
    min_ms, floor = options["--min-ms"], options["--floor"]
    if len(args) != 1 or args[0].startswith("-"):
        print(__doc__.split("\n\n")[2], file=sys.stderr)
        return 2
    try:
        fmt, samples = read_wave(args[0])
        if 0 in fmt:
            raise ValueError("the fmt chunk is damaged")
        channels = channels_of(fmt, samples)
    except (OSError, ValueError, struct.error) as e:
        print("find_gaps.py: %s: %s" % (args[0], e), file=sys.stderr)
        return 2
    rate = fmt[1]
    frames = len(channels[0])
    loud = [k for k in range(frames) if any(abs(c[k]) >= floor for c in channels)]
    if not loud:
        print("no sound in %d frames" % frames)
        return 1
    found = desktop.gaps(channels, rate, min_ms, floor)
    for start, length in found:
        print("gap at %.6f s: %.1f ms (%d frames)" % (start / rate, length * 1000.0 / rate, length))
    first, last = loud[0], loud[-1]
    print("sound from %.6f s to %.6f s: %.6f s, %d gaps of %g ms or more" %
          (first / rate, (last + 1) / rate, (last + 1 - first) / rate, len(found), min_ms))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
