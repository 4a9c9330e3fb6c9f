#!/usr/bin/env python3
"""Writes a 16-bit PCM WAV test fixture and, beside it, the same samples as
raw little-endian interleaved int16 (the tests' oracle).

usage: make_wav.py OUT.wav RATE_HZ CHANNELS FRAMES

Sample of frame f, channel c: ((f * 37 + c * 4099) % 65536) - 32768, a
pattern that differs per channel and per frame and covers the 16-bit range.
"""
import array
import sys
import wave


def main():
    out, rate, channels, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    samples = array.array("h", (((f * 37 + c * 4099) % 65536) - 32768
                                for f in range(frames) for c in range(channels)))
    if sys.byteorder != "little":
        samples.byteswap()
    with wave.open(out, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())
    with open(out + ".raw", "wb") as raw:
        raw.write(samples.tobytes())


if __name__ == "__main__":
    main()
