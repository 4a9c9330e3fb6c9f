"""Active speech level: the RMS of a signal over the time speech is active,
the way ITU-T P.56 (method B) measures it, so a scene's signal-to-noise ratio
names the level a listener hears in the talker's phrase (pauses between and
inside words count as silence, the quiet samples of a voiced sound do not).

The envelope is the rectified signal smoothed twice with a 30 ms time
constant; a sample is active while the envelope stood above a threshold
within the last 200 ms (hangover). Of thresholds spaced 1 dB apart, the
level is the one where the RMS over the active samples lies 15.9 dB above
the threshold (interpolated between the two that bracket it).
"""

import numpy as np
from scipy import signal

TIME_CONSTANT_S = 0.03
HANGOVER_S = 0.2
MARGIN_DB = 15.9


def active_level_db(x, rate_hz):
    """(level: the RMS over the active samples, in dB of x's scale; the
    active fraction). -inf and 0 for silence."""
    x = np.asarray(x, float)
    energy = np.sum(x ** 2)
    if len(x) == 0 or energy == 0.0:
        return -np.inf, 0.0
    g = np.exp(-1.0 / (TIME_CONSTANT_S * rate_hz))
    envelope = signal.lfilter([1 - g], [1, -g], signal.lfilter([1 - g], [1, -g], np.abs(x)))
    hang = int(round(HANGOVER_S * rate_hz))
    top = 20 * np.log10(np.max(envelope))
    # From the top down the RMS over the active samples rises slower than
    # the threshold falls: the first threshold 15.9 dB under it brackets the
    # level with the one before.
    best = None
    previous = None
    for c_db in np.arange(np.floor(top), top - 120.0, -1.0):
        above = envelope >= 10 ** (c_db / 20.0)
        # Active: above the threshold now or within the hangover before.
        active = np.convolve(above.astype(float), np.ones(hang + 1))[:len(x)] > 0
        level = 10 * np.log10(energy / np.count_nonzero(active)) if active.any() else np.inf
        diff = level - c_db - MARGIN_DB
        if diff >= 0.0:
            if previous is None:
                best = (level, active.mean())
            else:
                p_level, p_diff, p_fraction = previous
                t = p_diff / (p_diff - diff)
                best = (p_level + t * (level - p_level), p_fraction + t * (active.mean() - p_fraction))
            break
        previous = (level, diff, active.mean())
    if best is None:  # never crossed within 120 dB: the whole signal
        best = (10 * np.log10(energy / len(x)), 1.0)
    return best
