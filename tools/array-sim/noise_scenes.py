"""Noise scenes for the noise-suppressor tests: spatially diffuse noise with a
white, pink or speech-shaped spectrum, mixed at a set signal-to-noise ratio.

The SNR is that of the talker's active part at the array centre (the level
--source-dbfs names) against the noise's RMS over the whole rendering at each
microphone. A colouring filter acts on each diffuse channel alike, so the
microphones' coherence stays that of a diffuse field.
"""

import numpy as np
from scipy import signal

NOISE_KINDS = ("white", "pink", "speech")


def _colour(x, rate_hz, gains_at, nfft=1024):
    """Filters every row of x by a zero-phase response |H(f)| = gains_at(f)."""
    f = np.fft.rfftfreq(nfft, 1.0 / rate_hz)
    taps = signal.firwin2(nfft + 1, f / (rate_hz / 2.0), gains_at(f), fs=2.0)
    return np.stack([signal.fftconvolve(row, taps, mode="same") for row in np.atleast_2d(x)])


def pink_gain(f, f0_hz=100.0):
    """1/sqrt(f) in amplitude (power falling 3 dB per octave) above f0."""
    return 1.0 / np.sqrt(np.maximum(f, f0_hz) / f0_hz)


def speech_gain(speech, rate_hz, nfft=1024):
    """The talker's long-term amplitude spectrum, normalised to its peak."""
    f, p = signal.welch(speech, rate_hz, nperseg=nfft)
    a = np.sqrt(p / np.max(p))
    return lambda g: np.interp(g, f, a)


def coloured_diffuse(diffuse, rate_hz, kind, speech=None):
    """Diffuse noise (mics x samples, any spectrum) coloured to `kind`, unit
    RMS per microphone."""
    if kind not in NOISE_KINDS:
        raise ValueError("unknown noise kind: %s" % kind)
    if kind == "white":
        y = np.atleast_2d(diffuse)
    elif kind == "pink":
        y = _colour(diffuse, rate_hz, pink_gain)
    else:
        if speech is None:
            raise ValueError("speech-shaped noise needs the talker's signal")
        y = _colour(diffuse, rate_hz, speech_gain(speech, rate_hz))
    return y / np.sqrt(np.mean(y ** 2, axis=1, keepdims=True))


def noise_dbfs_for(source_dbfs, snr_db):
    """Noise level (dB of full-scale RMS) giving the set SNR."""
    return source_dbfs - snr_db
