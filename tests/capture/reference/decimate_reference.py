#!/usr/bin/python3
"""Reference decimation by 3: reads float32 samples from argv[1], writes
float64 outputs to argv[2].

y[m] = sum_k h[k] x[3m - k], x = 0 before the first sample, with h the
scipy firwin design (see firwin_taps.py): scipy's lfilter on the whole
signal, then every third output starting with the first.
"""
import sys

import numpy as np
import scipy.signal

taps = scipy.signal.firwin(545, 1 / 3, window=("kaiser", 5.65326), scale=False)
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
y = scipy.signal.lfilter(taps, [1.0], x)[::3]
y.astype(np.float64).tofile(sys.argv[2])
