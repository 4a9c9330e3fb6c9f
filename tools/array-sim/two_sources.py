#!/usr/bin/python3
"""Two sources for interference tests: a target at one azimuth and an
interferer at another, each rendered on its own, plus sensor noise, so a test
can run any sum of them through the engine and project its output onto what
each source alone produced.

Output: raw interleaved 16-bit samples with 3 x mics channels per sample:
the target's microphones, then the interferer's, then the sensor noise's.
Levels are dB of full-scale RMS at the array centre (speech: its active part).
The interferer draws from its own generator (seed + 1000), so a second voice
speaks another line at another pitch.

  two_sources.py --geometry g.json --duration 13 --seed 5 \\
      --target speech@60@-26@3 --interferer noise@240@-26@0 --sensor-dbfs -70 --out x.s16

A source is KIND@AZIMUTH_DEG@DBFS@START_S (kind speech, noise or none); before
START_S it is silent.
"""

import argparse
import os
import sys

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import array_sim as sim  # noqa: E402


def parse_source(text):
    parts = text.split("@")
    if len(parts) != 4 or parts[0] not in ("speech", "noise", "none"):
        raise argparse.ArgumentTypeError("a source is KIND@AZIMUTH_DEG@DBFS@START_S")
    return parts[0], float(parts[1]), float(parts[2]), float(parts[3])


def render_source(geom, rate_hz, n, rng, source, reverb):
    """What the microphones hear of one source, shape (mics, n), floats."""
    kind, azimuth, dbfs, start_s = source
    out = np.zeros((geom.count, n))
    start = int(round(start_s * rate_hz))
    if kind == "none" or start >= n:
        return out
    s = sim.make_source(kind, rate_hz, (n - start) / rate_hz, rng) * sim.FULL_SCALE * 10 ** (dbfs / 20.0)
    if reverb:
        h = sim.room_impulse_responses(geom, rate_hz, azimuth)
        heard = np.stack([signal.fftconvolve(s, h[m])[:len(s)] for m in range(geom.count)])
    else:
        heard = sim.plane_wave(geom, s, rate_hz, azimuth)
    out[:, start:] = heard
    return out


def render(geom, rate_hz, duration_s, seed, target, interferer, sensor_dbfs=None, reverb=False):
    """(target, interferer, sensor noise), each shape (mics, samples)."""
    n = int(round(duration_s * rate_hz))
    t = render_source(geom, rate_hz, n, np.random.default_rng(seed), target, reverb)
    i = render_source(geom, rate_hz, n, np.random.default_rng(seed + 1000), interferer, reverb)
    noise = np.zeros((geom.count, n))
    if sensor_dbfs is not None:
        noise = np.random.default_rng(seed + 2000).standard_normal(noise.shape) * sim.FULL_SCALE * 10 ** (
            sensor_dbfs / 20.0)
    return t, i, noise


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--geometry", required=True)
    p.add_argument("--rate", type=int, default=16000)
    p.add_argument("--duration", type=float, required=True, help="seconds")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--target", type=parse_source, required=True)
    p.add_argument("--interferer", type=parse_source, required=True)
    p.add_argument("--sensor-dbfs", type=float, default=None)
    p.add_argument("--reverb", action="store_true")
    p.add_argument("--out", required=True, help="raw interleaved 16-bit, 3 x mics channels")
    a = p.parse_args(argv)
    geom = sim.Geometry.load(a.geometry)
    parts = render(geom, a.rate, a.duration, a.seed, a.target, a.interferer, a.sensor_dbfs, a.reverb)
    x = np.vstack([sim.to_int16(part) for part in parts])
    x.T.copy().tofile(a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
