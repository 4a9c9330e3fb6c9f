#!/usr/bin/python3
"""Microphone-array simulator for testing the beamformer and the beam selector.

Renders what each microphone of a planar array hears from one far-field talker:
a plane wave with an exact fractional delay per microphone, independent sensor
noise, spatially diffuse noise and, optionally, the early reflections of a
small shoebox room (image sources). Everything random is drawn from one seeded
generator, so a seed names a fixture.

Conventions (shared with the parameter-image builder's array descriptions):
  * coordinates in metres, x to the right, y forward, z up; the array lies in
    the plane z = 0 and its centre is the origin;
  * an azimuth is the direction *from which* the sound arrives, in degrees,
    counter-clockwise from the +x axis seen from above (0 = +x, 90 = +y);
  * a microphone at r hears s(t - tau), tau = -(r . u) / c, u the unit vector
    toward the source: the microphone nearest the talker hears it first.

Geometry input: a JSON file {"name": ..., "mics": [[x, y, z], ...]} (z may be
left out), or the helpers circular()/linear() below.

Command line (writes interleaved 16-bit samples, raw or WAV):
  array_sim.py --geometry g.json --azimuth 30 --source speech --seed 7 \\
               --duration 3 --out fixture.s16
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy import signal
from scipy.io import wavfile

import noise_scenes
import loudspeaker

SPEED_OF_SOUND_M_S = 343.0
FULL_SCALE = 32767.0


# ---------------------------------------------------------------- geometry

class Geometry:
    """Microphone positions (metres, shape (M, 3))."""

    def __init__(self, mics, name="array"):
        m = np.asarray(mics, dtype=float)
        if m.ndim != 2 or m.shape[1] not in (2, 3) or m.shape[0] < 1:
            raise ValueError("mics must be a list of [x, y] or [x, y, z] points")
        if m.shape[1] == 2:
            m = np.hstack([m, np.zeros((m.shape[0], 1))])
        self.mics_m = m
        self.name = name

    @property
    def count(self):
        return self.mics_m.shape[0]

    @staticmethod
    def load(path):
        with open(path) as f:
            d = json.load(f)
        return Geometry(d["mics"], d.get("name", os.path.basename(path)))

    def to_json(self):
        return json.dumps({"name": self.name, "mics": self.mics_m.tolist()})

    def delays_s(self, azimuth_deg, elevation_deg=0.0):
        """Arrival time of a plane wave at every microphone, relative to the
        array centre (negative = earlier)."""
        return -(self.mics_m @ direction(azimuth_deg, elevation_deg)) / SPEED_OF_SOUND_M_S


def direction(azimuth_deg, elevation_deg=0.0):
    a, e = math.radians(azimuth_deg), math.radians(elevation_deg)
    return np.array([math.cos(e) * math.cos(a), math.cos(e) * math.sin(a), math.sin(e)])


def circular(count, radius_m, mic0_deg=0.0, name=None):
    """Ring of microphones, counter-clockwise from microphone 0 at mic0_deg."""
    ang = np.radians(mic0_deg + 360.0 * np.arange(count) / count)
    pts = np.stack([radius_m * np.cos(ang), radius_m * np.sin(ang), np.zeros(count)], axis=1)
    return Geometry(pts, name or "circular_%d" % count)


def linear(count, spacing_m, name=None):
    """Microphones on the x axis, centred, microphone 0 at the most negative x."""
    x = (np.arange(count) - (count - 1) / 2.0) * spacing_m
    return Geometry(np.stack([x, np.zeros(count), np.zeros(count)], axis=1),
                    name or "linear_%d" % count)


# ---------------------------------------------------------------- sources

def noise_burst(rate_hz, duration_s, rng, band_hz=(100.0, 7000.0), on_s=None, off_s=0.0):
    """Band-limited Gaussian noise, unit RMS while on; optional on/off bursts."""
    n = int(round(duration_s * rate_hz))
    x = rng.standard_normal(n + 2048)
    hi = min(band_hz[1], 0.45 * rate_hz)
    sos = signal.butter(6, [band_hz[0], hi], btype="bandpass", fs=rate_hz, output="sos")
    x = signal.sosfilt(sos, x)[2048:]
    x /= np.sqrt(np.mean(x * x))
    if on_s:
        period = int(round((on_s + off_s) * rate_hz))
        on = int(round(on_s * rate_hz))
        gate = (np.arange(n) % period) < on
        x = x * gate
    return x


def chirp(rate_hz, duration_s, f0_hz=100.0, f1_hz=7000.0):
    """Logarithmic sweep, unit RMS."""
    t = np.arange(int(round(duration_s * rate_hz))) / rate_hz
    x = signal.chirp(t, f0=f0_hz, t1=t[-1], f1=min(f1_hz, 0.45 * rate_hz), method="logarithmic")
    return x / np.sqrt(np.mean(x * x))


SPEECH_LINES = [
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Please turn on the kitchen lights and play some quiet music.",
    "What will the weather be like tomorrow morning in the city?",
    "Set a timer for twelve minutes and remind me to call home.",
    "Seven silver spoons were found beneath the old wooden table.",
]


def speech(rate_hz, duration_s, rng, text=None):
    """espeak-ng rendering resampled by sox, unit RMS over its voiced part,
    padded or cut to duration_s. The seed picks the line, voice pitch and speed."""
    text = text or SPEECH_LINES[int(rng.integers(len(SPEECH_LINES)))]
    pitch = int(rng.integers(30, 70))
    speed = int(rng.integers(140, 180))
    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "tts.wav")
        out = os.path.join(tmp, "tts_rate.wav")
        subprocess.run(["espeak-ng", "-p", str(pitch), "-s", str(speed), "-w", raw, text],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["sox", "-R", raw, "-r", str(rate_hz), "-c", "1", "-b", "16", out],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _, x = wavfile.read(out)
    x = x.astype(float)
    n = int(round(duration_s * rate_hz))
    x = np.tile(x, int(np.ceil(n / len(x))))[:n] if len(x) < n else x[:n]
    active = np.abs(x) > 0.05 * np.max(np.abs(x))
    rms = np.sqrt(np.mean(x[active] ** 2)) if active.any() else 1.0
    return x / rms


def make_source(kind, rate_hz, duration_s, rng):
    if kind == "noise":
        return noise_burst(rate_hz, duration_s, rng)
    if kind == "bursts":
        return noise_burst(rate_hz, duration_s, rng, on_s=0.25, off_s=0.25)
    if kind == "chirp":
        return chirp(rate_hz, duration_s)
    if kind == "speech":
        return speech(rate_hz, duration_s, rng)
    raise ValueError("unknown source kind: %s" % kind)


# ---------------------------------------------------------------- propagation

def fractional_delay(x, delays_samples):
    """Delays x by each value of delays_samples (fractional, either sign) with
    an exact linear phase; the padding keeps the circular wrap out of the
    returned samples. Returns shape (len(delays), len(x))."""
    d = np.asarray(delays_samples, dtype=float)
    pad = int(np.ceil(np.max(np.abs(d)))) + 64
    n = len(x) + 2 * pad
    nfft = 1 << int(np.ceil(np.log2(n)))
    spec = np.fft.rfft(np.concatenate([np.zeros(pad), x]), nfft)
    k = np.arange(len(spec))
    phase = np.exp(-2j * np.pi * np.outer(d, k) / nfft)
    if nfft % 2 == 0:
        # The Nyquist bin of a real signal cannot carry a fractional phase.
        phase[:, -1] = np.cos(np.pi * d)
    y = np.fft.irfft(spec[None, :] * phase, nfft, axis=1)
    return y[:, pad:pad + len(x)]


def plane_wave(geom, x, rate_hz, azimuth_deg, elevation_deg=0.0):
    return fractional_delay(x, geom.delays_s(azimuth_deg, elevation_deg) * rate_hz)


def diffuse_noise(geom, rate_hz, n_samples, rng, band_hz=(100.0, 7000.0)):
    """Spherically isotropic noise, unit RMS per microphone: per frequency,
    independent Gaussian sources mixed so that the microphones' coherence is
    the diffuse-field sinc(2 pi f d / c) of their distance d (the square root
    of the coherence matrix, by eigen-decomposition). One periodic block."""
    nfft = 1 << int(np.ceil(np.log2(n_samples)))
    f = np.fft.rfftfreq(nfft, 1.0 / rate_hz)
    band = (f >= band_hz[0]) & (f <= min(band_hz[1], 0.45 * rate_hz))
    fb = f[band]
    d = np.linalg.norm(geom.mics_m[:, None, :] - geom.mics_m[None, :, :], axis=2)
    gamma = np.sinc(2.0 * fb[:, None, None] * d[None, :, :] / SPEED_OF_SOUND_M_S)
    lam, vec = np.linalg.eigh(gamma)
    mix = vec * np.sqrt(np.clip(lam, 0.0, None))[:, None, :]
    src = rng.standard_normal((len(fb), geom.count)) + 1j * rng.standard_normal((len(fb), geom.count))
    spec = np.zeros((geom.count, len(f)), complex)
    spec[:, band] = np.einsum("fij,fj->if", mix, src)
    out = np.fft.irfft(spec, nfft, axis=1)[:, :n_samples]
    return out / np.sqrt(np.mean(out ** 2, axis=1, keepdims=True))


def room_impulse_responses(geom, rate_hz, azimuth_deg, distance_m=1.5,
                           room_m=(4.0, 3.5, 2.6), centre_m=(2.1, 1.6, 1.0),
                           reflection=0.6, order=3, length_s=0.12):
    """Image-source model of a shoebox room (spherical waves, 1/r, one wall
    reflection coefficient). The array centre sits at centre_m, the source
    distance_m away at azimuth_deg in the array plane. The direct path of
    microphone 0 is normalised to gain 1 at its own delay, so the direct part
    equals the free-field plane wave up to the near-field curvature."""
    room = np.asarray(room_m, float)
    centre = np.asarray(centre_m, float)
    src = centre + distance_m * direction(azimuth_deg)
    if np.any(src <= 0) or np.any(src >= room):
        raise ValueError("source lies outside the room")
    mics = geom.mics_m + centre
    n = int(round(length_s * rate_hz))
    taps = np.zeros((geom.count, n))
    half = 16
    direct = np.linalg.norm(mics - src, axis=1)
    t0 = np.min(direct) / SPEED_OF_SOUND_M_S - 2 * half / rate_hz
    for nx in range(-order, order + 1):
        for ny in range(-order, order + 1):
            for nz in range(-order, order + 1):
                for px in (0, 1):
                    for py in (0, 1):
                        for pz in (0, 1):
                            refl = abs(2 * nx - px) + abs(2 * ny - py) + abs(2 * nz - pz)
                            if refl > order:
                                continue
                            img = np.array([
                                (1 - 2 * px) * src[0] + 2 * nx * room[0],
                                (1 - 2 * py) * src[1] + 2 * ny * room[1],
                                (1 - 2 * pz) * src[2] + 2 * nz * room[2]])
                            dist = np.linalg.norm(mics - img, axis=1)
                            gain = reflection ** refl * direct[0] / dist
                            delay = (dist / SPEED_OF_SOUND_M_S - t0) * rate_hz
                            for m in range(geom.count):
                                c = int(np.floor(delay[m]))
                                idx = np.arange(c - half, c + half + 1)
                                ok = (idx >= 0) & (idx < n)
                                w = np.sinc(idx - delay[m]) * np.hanning(2 * half + 3)[1:-1]
                                taps[m, idx[ok]] += gain[m] * w[ok]
    return taps


def render(geom, rate_hz, duration_s, seed, azimuth_deg=0.0, source="speech",
           source_dbfs=-26.0, sensor_dbfs=None, diffuse_dbfs=None, reverb=False,
           lead_silence_s=0.0, noise_kind=None, snr_db=None, clean=None):
    """Mixes one talker with optional noises; levels in dB of full-scale RMS
    (the talker's level is that of its active part at the array centre).
    The talker starts after lead_silence_s of noise only. Returns float
    samples of shape (mics, samples) on the 16-bit scale (not yet rounded).
    noise_kind (white, pink, speech) adds diffuse noise of that spectrum at
    snr_db below the talker; a list given as clean receives the talker alone
    at the array centre (one row, the same length)."""
    rng = np.random.default_rng(seed)
    n = int(round(duration_s * rate_hz))
    lead = int(round(lead_silence_s * rate_hz))
    out = np.zeros((geom.count, n))
    if source != "none" and source_dbfs is not None:
        s = make_source(source, rate_hz, (n - lead) / rate_hz, rng)
        s *= FULL_SCALE * 10 ** (source_dbfs / 20.0)
        if reverb:
            h = room_impulse_responses(geom, rate_hz, azimuth_deg)
            talk = np.stack([signal.fftconvolve(s, h[m])[:len(s)] for m in range(geom.count)])
        else:
            talk = plane_wave(geom, s, rate_hz, azimuth_deg)
        out[:, lead:] += talk
    if clean is not None:
        track = np.zeros(n)
        if source != "none" and source_dbfs is not None:
            track[lead:] = s
        clean.append(track)
    if diffuse_dbfs is not None:
        out += diffuse_noise(geom, rate_hz, n, rng) * FULL_SCALE * 10 ** (diffuse_dbfs / 20.0)
    if noise_kind is not None:
        scene = noise_scenes.coloured_diffuse(diffuse_noise(geom, rate_hz, n, rng), rate_hz, noise_kind,
                                              s if source == "speech" else None)
        out += scene * FULL_SCALE * 10 ** (noise_scenes.noise_dbfs_for(source_dbfs, snr_db) / 20.0)
    if sensor_dbfs is not None:
        out += rng.standard_normal(out.shape) * FULL_SCALE * 10 ** (sensor_dbfs / 20.0)
    return out


def to_int16(x):
    """Rounds to 16 bits; refuses to clip silently."""
    y = np.round(x)
    if np.max(np.abs(y)) > 32767:
        raise ValueError("simulated signal clips; lower the levels")
    return y.astype(np.int16)


# ---------------------------------------------------------------- command line

def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--geometry", required=True, help="JSON file with the microphone positions")
    p.add_argument("--rate", type=int, default=16000)
    p.add_argument("--duration", type=float, default=3.0, help="seconds")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--azimuth", type=float, default=0.0, help="degrees, counter-clockwise from +x")
    p.add_argument("--source", choices=["speech", "noise", "bursts", "chirp", "none"], default="speech")
    p.add_argument("--source-dbfs", type=float, default=-26.0)
    p.add_argument("--sensor-dbfs", type=float, default=None)
    p.add_argument("--diffuse-dbfs", type=float, default=None)
    p.add_argument("--lead-silence", type=float, default=0.0, help="seconds of noise before the talker")
    p.add_argument("--reverb", action="store_true")
    p.add_argument("--extra-channels", type=int, default=0,
                   help="silent channels appended (e.g. a playback reference)")
    p.add_argument("--sweep", default=None, metavar="FIRST:END:STEP",
                   help="render one segment of --duration per azimuth (degrees), seeds seed, seed+1, ...")
    p.add_argument("--same-seed", action="store_true",
                   help="every segment of a sweep from the same seed (the same source and noises)")
    p.add_argument("--noise", choices=noise_scenes.NOISE_KINDS, default=None,
                   help="diffuse noise of this spectrum at --snr below the talker")
    p.add_argument("--snr", type=float, default=12.0, help="dB, with --noise")
    p.add_argument("--clean-out", default=None,
                   help="also write the talker alone at the array centre (one channel, same format)")
    p.add_argument("--loudspeaker", choices=["none", "speech", "noise", "bursts", "chirp"], default="none",
                   help="the board's playback: heard through per-microphone echo paths and written as the "
                        "reference channel after the microphones")
    p.add_argument("--loudspeaker-dbfs", type=float, default=-20.0, help="played level (RMS of its active part)")
    p.add_argument("--echo-paths", choices=["synthetic", "room"], default="synthetic")
    p.add_argument("--echo-gain-db", type=float, default=-6.0, help="echo level at microphone 0 against the played one")
    p.add_argument("--out", required=True, help=".wav, or raw interleaved 16-bit otherwise")
    a = p.parse_args(argv)
    geom = Geometry.load(a.geometry)
    if a.sweep:
        first, end, step = (float(v) for v in a.sweep.split(":"))
        azimuths = np.arange(first, end, step)
    else:
        azimuths = [a.azimuth]
    clean = []
    x = np.hstack([render(geom, a.rate, a.duration, a.seed + (0 if a.same_seed else i), az, a.source, a.source_dbfs,
                          a.sensor_dbfs, a.diffuse_dbfs, a.reverb, a.lead_silence, a.noise, a.snr, clean)
                   for i, az in enumerate(azimuths)])
    if a.loudspeaker != "none":
        rng = np.random.default_rng(a.seed + 7919)
        played = make_source(a.loudspeaker, a.rate, x.shape[1] / a.rate, rng) * FULL_SCALE * 10 ** (
            a.loudspeaker_dbfs / 20.0)
        paths = (loudspeaker.synthetic_echo_paths(geom.count, a.rate, rng) if a.echo_paths == "synthetic"
                 else loudspeaker.room_echo_paths(geom, a.rate))
        x = np.vstack([x + loudspeaker.loudspeaker_echo(played, loudspeaker.scale_paths(paths, a.echo_gain_db)),
                       played[np.newaxis, :]])
    x = to_int16(x)
    if a.clean_out:
        write(a.clean_out, a.rate, to_int16(np.hstack(clean))[None, :])
    if a.extra_channels:
        x = np.vstack([x, np.zeros((a.extra_channels, x.shape[1]), np.int16)])
    write(a.out, a.rate, x)
    return 0


def write(path, rate_hz, x):
    """Channels x samples of int16 as WAV or raw interleaved."""
    if path.endswith(".wav"):
        wavfile.write(path, rate_hz, x.T.copy())
    else:
        x.T.astype("<i2").tofile(path)


if __name__ == "__main__":
    sys.exit(main())
