#!/usr/bin/env python3
"""Best echo-return-loss enhancement a per-bin FIR canceller can reach on
given filter-bank spectra: least squares in double precision, fitted on one
stretch of frames and measured on a later one.

Input: a text file of lines "frame bin mic.re mic.im ref.re ref.im".
Usage: subband_bound.py FILE TAPS FIT_FROM FIT_TO TEST_FROM TEST_TO
Prints the ERLE in dB.
"""
import sys

import numpy as np


def main():
    path, taps, f0, f1, t0, t1 = sys.argv[1], *map(int, sys.argv[2:7])
    d = np.loadtxt(path)
    frames = int(d[:, 0].max()) + 1
    bins = int(d[:, 1].max()) + 1
    y = np.zeros((frames, bins), complex)
    x = np.zeros((frames, bins), complex)
    y[d[:, 0].astype(int), d[:, 1].astype(int)] = d[:, 2] + 1j * d[:, 3]
    x[d[:, 0].astype(int), d[:, 1].astype(int)] = d[:, 4] + 1j * d[:, 5]
    before = after = 0.0
    for k in range(bins):
        lagged = np.stack([np.roll(x[:, k], j) for j in range(taps)], axis=1)
        w, *_ = np.linalg.lstsq(lagged[f0:f1], y[f0:f1, k], rcond=None)
        r = y[t0:t1, k] - lagged[t0:t1] @ w
        before += np.sum(np.abs(y[t0:t1, k]) ** 2)
        after += np.sum(np.abs(r) ** 2)
    print(f"{10 * np.log10(before / after):.3f}")


if __name__ == "__main__":
    main()
