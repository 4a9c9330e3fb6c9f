#!/usr/bin/python3
"""Prints the reference 48-to-16 kHz anti-alias taps, one per line.

scipy's window-method design: cutoff at 1/3 of Nyquist (8 kHz at 48 kHz),
Kaiser window with beta = 0.1102 * (60 - 8.7), no gain normalisation.
"""
import scipy.signal

taps = scipy.signal.firwin(545, 1 / 3, window=("kaiser", 5.65326), scale=False)
for t in taps:
    print(repr(float(t)))
