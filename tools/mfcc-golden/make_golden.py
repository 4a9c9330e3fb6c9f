#!/usr/bin/python3
"""Writes the MFCC golden files the hotword tests compare against.

The reference is torchaudio's Kaldi-compatible MFCC
(torchaudio.compliance.kaldi.mfcc), an implementation independent of ours.
Run once with Debian's python3-torchaudio installed:

    /usr/bin/python3 tools/mfcc-golden/make_golden.py

Each case writes golden/<name>.txt:
    options <key>=<value> ...            (our option names)
    signal <n>                           then n sample values, one per line
    frames <rows> <cols>                 then one row of coefficients per line
The signals are deterministic (fixed formulas and a fixed numpy seed) and lie
in the value range of 16-bit PCM, as the engine's samples do.
"""
import math
import os

import numpy as np
import torch
import torchaudio.compliance.kaldi as kaldi

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "golden")


def tones(rate, n):
    t = np.arange(n) / rate
    x = 8000.0 * np.sin(2 * math.pi * 440.0 * t) + 2000.0 * np.sin(2 * math.pi * 3000.0 * t)
    # A low noise floor keeps every mel band well above f32 rounding noise, so
    # the comparison tests the algorithm, not the last bits of two FFTs.
    x += np.random.RandomState(3).normal(0.0, 40.0, n)
    x[n // 3 : n // 2] = 0.0  # a silent stretch: floors of energies and mel bins
    return np.round(x)


def noise(rate, n):
    rng = np.random.RandomState(7)
    return np.clip(np.round(rng.normal(0.0, 1500.0, n)), -32768, 32767)


def chirp(rate, n):
    t = np.arange(n) / rate
    f0, f1 = 100.0, rate * 0.45
    phase = 2 * math.pi * (f0 * t + (f1 - f0) * t * t / (2 * t[-1]))
    x = 12000.0 * np.sin(phase) * np.linspace(0.2, 1.0, n)
    return np.round(x + np.random.RandomState(5).normal(0.0, 40.0, n))


# name, signal, options in our names (ms as integers, as our options hold them)
CASES = [
    ("default_tones", tones, dict()),
    ("default_noise", noise, dict()),
    ("hamming_noenergy_nolifter", chirp,
     dict(window="hamming", use_energy=0, num_bins=40, num_ceps=20, cepstral_lifter=0.0,
          low_freq=60.0, high_freq=-400.0)),
    ("hanning_nominal_floor", tones,
     dict(window="hanning", raw_energy=0, energy_floor=1.0, preemph_coeff=0.0, remove_dc_offset=0)),
    ("rectangular_30ms_unpadded", noise,
     dict(window="rectangular", frame_length_ms=30, frame_shift_ms=15, round_to_power_of_two=0,
          num_ceps=23, num_bins=23)),
    ("blackman_8k_no_snip", chirp,
     dict(window="blackman", sample_freq=8000, snip_edges=0, num_bins=15, high_freq=3800.0)),
    ("povey_preemph1_floor", tones,
     dict(preemph_coeff=1.0, energy_floor=20.0, high_freq=7600.0, low_freq=0.0)),
    # Long enough for one window of a universal model (82 frames), which the
    # end-to-end test of the function interface runs through a detector.
    ("default_tones_one_second", tones, dict(seconds=1.0)),
]

DEFAULTS = dict(window="povey", sample_freq=16000, frame_length_ms=25, frame_shift_ms=10, num_bins=23,
                num_ceps=13, cepstral_lifter=22.0, low_freq=20.0, high_freq=0.0, energy_floor=0.0,
                use_energy=1, raw_energy=1, preemph_coeff=0.97, remove_dc_offset=1,
                round_to_power_of_two=1, snip_edges=1, blackman_coeff=0.42, seconds=0.25)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, make_signal, overrides in CASES:
        o = dict(DEFAULTS)
        o.update(overrides)
        rate = o["sample_freq"]
        seconds = o.pop("seconds")
        x = make_signal(rate, int(rate * seconds))
        feats = kaldi.mfcc(
            torch.tensor(x, dtype=torch.float32).unsqueeze(0),
            blackman_coeff=o["blackman_coeff"], cepstral_lifter=o["cepstral_lifter"], dither=0.0,
            energy_floor=o["energy_floor"], frame_length=float(o["frame_length_ms"]),
            frame_shift=float(o["frame_shift_ms"]), high_freq=o["high_freq"], htk_compat=False,
            low_freq=o["low_freq"], num_ceps=o["num_ceps"], num_mel_bins=o["num_bins"],
            preemphasis_coefficient=o["preemph_coeff"], raw_energy=bool(o["raw_energy"]),
            remove_dc_offset=bool(o["remove_dc_offset"]),
            round_to_power_of_two=bool(o["round_to_power_of_two"]), sample_frequency=float(rate),
            snip_edges=bool(o["snip_edges"]), subtract_mean=False, use_energy=bool(o["use_energy"]),
            window_type=o["window"]).numpy()
        with open(os.path.join(OUT, name + ".txt"), "w") as f:
            f.write("options " + " ".join("%s=%s" % (k, o[k]) for k in sorted(o)) + "\n")
            f.write("signal %d\n" % len(x))
            f.write("".join("%d\n" % v for v in x))
            f.write("frames %d %d\n" % feats.shape)
            for row in feats:
                f.write(" ".join(repr(float(v)) for v in row) + "\n")
        print(name, feats.shape)


if __name__ == "__main__":
    main()
