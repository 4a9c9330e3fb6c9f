#!/usr/bin/python3
"""Float reference models for the beamformer and beam-level tests.

These are written from the physics and the module descriptions, in floating
point, and share no code with the engine:
  * delay-and-sum response of a beam steered at an azimuth (the engine's
    default-subset average with per-microphone steering phasors);
  * the level of a weighted band in centi-decibels.

Command line (JSON to standard output):
  reference_models.py pattern --geometry g.json --steer 60 --lo 3 --hi 112 \\
                              --azimuths 0:360:5 [--mics 0,1,2,3,4,5]
      band-averaged power of the beam (dB, relative to one microphone) for a
      white far-field source from each azimuth.
  reference_models.py array-gain --mics 6
      10 log10(M): delay-and-sum gain against spatially white noise.
"""

import argparse
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import array_sim as sim  # noqa: E402

BIN_HZ = 62.5


def steering_delays_s(geom, azimuth_deg):
    """Per-microphone delay that aligns a plane wave from azimuth_deg."""
    return geom.delays_s(azimuth_deg)


def das_response(geom, steer_deg, source_deg, freqs_hz, mics=None):
    """Complex response per frequency of the average of the chosen microphones,
    each advanced by its steering delay, to a unit plane wave from source_deg.
    steer_deg None: the microphones averaged unsteered."""
    idx = np.arange(geom.count) if mics is None else np.asarray(mics)
    tau_s = geom.delays_s(source_deg)[idx]
    tau_b = np.zeros(len(idx)) if steer_deg is None else steering_delays_s(geom, steer_deg)[idx]
    ph = np.exp(-2j * np.pi * np.outer(freqs_hz, tau_s - tau_b))
    return ph.mean(axis=1)


def band_pattern_db(geom, steer_deg, azimuths_deg, lo_bin, hi_bin, mics=None, weights=(1.0, 1.0)):
    """Band power (dB) of the beam for a white source from each azimuth; the
    bins' weights ramp linearly from weights[0] at lo_bin to weights[1]."""
    bins = np.arange(lo_bin, hi_bin)
    f = bins * BIN_HZ
    w = weights[0] + (weights[1] - weights[0]) * (bins - lo_bin) / max(hi_bin - lo_bin, 1)
    out = []
    for az in azimuths_deg:
        r = das_response(geom, steer_deg, az, f, mics)
        out.append(10 * np.log10(np.sum(w * np.abs(r) ** 2) / np.sum(w)))
    return np.array(out)


def array_gain_db(mics):
    return 10 * math.log10(mics)


def band_level_cdb(power):
    """Centi-decibels of a power (100 per dB)."""
    return 1000.0 * math.log10(power)


def parse_range(text):
    a, b, c = (float(v) for v in text.split(":"))
    return np.arange(a, b, c)


def main(argv=None):
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    pat = sub.add_parser("pattern")
    pat.add_argument("--geometry", required=True)
    pat.add_argument("--steer", required=True, help="degrees, or 'none' for the unsteered average")
    pat.add_argument("--lo", type=int, required=True)
    pat.add_argument("--hi", type=int, required=True)
    pat.add_argument("--azimuths", default="0:360:5")
    pat.add_argument("--mics", default=None, help="comma-separated microphone numbers")
    pat.add_argument("--weights", default="1,1", help="bin weights at lo and toward hi")
    pat.add_argument("--plain", action="store_true", help="print the dB values only, one per line")
    ag = sub.add_parser("array-gain")
    ag.add_argument("--mics", type=int, required=True)
    a = p.parse_args(argv)
    if a.cmd == "pattern":
        geom = sim.Geometry.load(a.geometry)
        mics = None if a.mics is None else [int(v) for v in a.mics.split(",")]
        az = parse_range(a.azimuths)
        steer = None if a.steer == "none" else float(a.steer)
        weights = tuple(float(v) for v in a.weights.split(","))
        db = band_pattern_db(geom, steer, az, a.lo, a.hi, mics, weights)
        if a.plain:
            print("\n".join("%.4f" % v for v in db))
            return 0
        json.dump({"azimuths": az.tolist(), "db": db.tolist()}, sys.stdout)
    else:
        json.dump({"db": array_gain_db(a.mics)}, sys.stdout)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
