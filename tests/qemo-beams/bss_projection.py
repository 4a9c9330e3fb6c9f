#!/usr/bin/python3
"""bss_eval-style projection of an estimate onto a target and an interferer
reference, each allowed a causal FIR distortion of --taps taps:

  s_target = projection of the estimate onto the delayed target,
  e_interf = projection onto delayed target and interferer, less s_target,
  e_artif  = the rest,
  SIR = |s_target|^2 / |e_interf|^2,  SDR = |s_target|^2 / |e_interf + e_artif|^2.

The projections are solved through the normal equations, built from auto- and
cross-correlations (so no large delay matrix is formed).

  bss_projection.py --taps 64 estimate.s16 target.s16 interferer.s16
prints "SIR_DB SDR_DB". Files: raw 16-bit little-endian mono.
"""

import argparse
import sys

import numpy as np
from scipy.linalg import toeplitz


def xcorr(a, b, lags):
    """sum_n a[n] b[n - k] for k = 0 .. lags - 1."""
    n = len(a) + len(b)
    size = 1 << (n - 1).bit_length()
    c = np.fft.irfft(np.fft.rfft(a, size) * np.conj(np.fft.rfft(b, size)), size)
    return c[:lags]


def projection_energy(est, refs, taps):
    """|P est|^2 for the span of every ref delayed by 0 .. taps - 1."""
    blocks = []
    for ri in refs:
        row = []
        for rj in refs:
            # <ri[n - a], rj[n - b]> = corr(ri, rj)(b - a)
            pos = xcorr(ri, rj, taps)   # lags b - a <= 0 ... as ri leading
            neg = xcorr(rj, ri, taps)
            row.append(toeplitz(neg, pos))
        blocks.append(row)
    g = np.block(blocks)
    b = np.concatenate([xcorr(est, r, taps) for r in refs])
    c = np.linalg.solve(g + 1e-9 * np.trace(g) / len(g) * np.eye(len(g)), b)
    return float(b @ c)


def measures(est, target, interferer, taps):
    total = float(est @ est)
    e_target = projection_energy(est, [target], taps)
    e_all = projection_energy(est, [target, interferer], taps)
    e_interf = max(e_all - e_target, 1e-12)
    e_artif = max(total - e_all, 0.0)
    sir = 10 * np.log10(e_target / e_interf)
    sdr = 10 * np.log10(e_target / max(e_interf + e_artif, 1e-12))
    return sir, sdr


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--taps", type=int, default=64)
    p.add_argument("estimate")
    p.add_argument("target")
    p.add_argument("interferer")
    a = p.parse_args(argv)
    est, target, interferer = (np.fromfile(f, dtype="<i2").astype(float) for f in (a.estimate, a.target, a.interferer))
    n = min(len(est), len(target), len(interferer))
    sir, sdr = measures(est[:n], target[:n], interferer[:n], a.taps)
    print("%.3f %.3f" % (sir, sdr))
    return 0


if __name__ == "__main__":
    sys.exit(main())
