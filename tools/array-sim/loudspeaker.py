"""The board's own loudspeaker for the array simulator: what it plays is
heard by every microphone through that microphone's echo path and is also
written out as the playback reference, the channel the echo canceller reads.

Echo paths:
  * "synthetic": a bulk delay, then taps of random sign under an exponential
    envelope falling 60 dB in rt60_s, different per microphone (seeded);
  * "room": the image-source shoebox room of array_sim, the loudspeaker a few
    centimetres from the array centre in the array plane.
Each path is scaled so that the echo at microphone 0 has echo_gain_db of the
played level (sum of squared taps), the others keep their relative gains.
"""

import numpy as np
from scipy import signal


def synthetic_echo_paths(count, rate_hz, rng, delay_s=0.0025, rt60_s=0.12, length_s=0.1, spread_s=0.0002):
    """Decaying random responses, one per microphone; microphone m's bulk
    delay grows by spread_s per microphone."""
    n = int(round(length_s * rate_hz))
    env = 10.0 ** (-3.0 * np.arange(n) / (rt60_s * rate_hz))
    paths = []
    for m in range(count):
        d = int(round((delay_s + m * spread_s) * rate_hz))
        h = np.zeros(d + n)
        h[d:] = rng.standard_normal(n) * env
        paths.append(h)
    width = max(len(h) for h in paths)
    return np.stack([np.pad(h, (0, width - len(h))) for h in paths])


def room_echo_paths(geom, rate_hz, azimuth_deg=0.0, distance_m=0.08):
    """Image-source paths from a loudspeaker distance_m from the array centre
    (imported late: array_sim imports this module)."""
    import array_sim
    return array_sim.room_impulse_responses(geom, rate_hz, azimuth_deg, distance_m=distance_m)


def scale_paths(paths, echo_gain_db):
    """Microphone 0's path to echo_gain_db (energy gain), the rest alike."""
    return paths * (10.0 ** (echo_gain_db / 20.0) / np.sqrt(np.sum(paths[0] ** 2)))


def loudspeaker_echo(played, paths):
    """Each microphone's echo: the played signal through its path."""
    return np.stack([signal.fftconvolve(played, h)[:len(played)] for h in paths])
