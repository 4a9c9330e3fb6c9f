#!/usr/bin/python3
"""Scenes for chain tests: recorded sources (mono WAV files) placed at given
times and azimuths in the simulated room, over diffuse and sensor noise, written
as one multichannel WAV in the layout a capture node delivers (the array's
microphones first, then silent channels up to --channels; the playback
reference channel stays silent unless --loudspeaker plays a file: then the
board's loudspeaker plays it, every microphone hears its echo, and the
played signal is written to --reference-channel).

Built on array_sim's propagation (free-field plane wave or the small room's
image sources); every random draw comes from one seeded generator.

  scene.py --geometry g.json --duration 4 --seed 3 \\
           --place speech.wav@1.5@60 --place-dbfs -26 \\
           --diffuse-dbfs -50 --sensor-dbfs -65 --channels 7 --out scene.wav

--diffuse-snr-db sets the diffuse noise by its distance under the placed
sources' active speech level (speech_level.py) instead of by its own level.
"""

import argparse
import os
import sys

import numpy as np
from scipy import signal
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import array_sim as sim  # noqa: E402
import loudspeaker  # noqa: E402
import speech_level  # noqa: E402


def read_mono(path, rate_hz):
    """A mono WAV file at rate_hz as floats on the 16-bit scale."""
    rate, x = wavfile.read(path)
    if rate != rate_hz:
        raise ValueError("%s: %d Hz, the scene runs at %d Hz" % (path, rate, rate_hz))
    if x.ndim != 1:
        raise ValueError("%s: not mono" % path)
    if x.dtype == np.int16:
        return x.astype(float)
    if x.dtype.kind == "f":
        return x.astype(float) * sim.FULL_SCALE
    raise ValueError("%s: 16-bit or float samples expected" % path)


def scaled_to_dbfs(x, dbfs):
    """x scaled so that its active part has an RMS of dbfs."""
    active = np.abs(x) > 0.05 * np.max(np.abs(x)) if np.any(x) else np.zeros(len(x), bool)
    rms = np.sqrt(np.mean(x[active] ** 2)) if active.any() else 1.0
    return x / rms * sim.FULL_SCALE * 10 ** (dbfs / 20.0)


def played_file(geom, rate_hz, n_samples, wav_path, start_s, dbfs, echo_gain_db, reverb, rng):
    """The loudspeaker playing the file from start_s: (echo at every
    microphone, shape (mics, n_samples); the played signal, n_samples).
    Echo paths: the small room's when reverb, else the synthetic ones."""
    x = scaled_to_dbfs(read_mono(wav_path, rate_hz), dbfs)
    played = np.zeros(n_samples)
    start = int(round(start_s * rate_hz))
    if start < n_samples:
        x = x[:n_samples - start]
        played[start:start + len(x)] = x
    paths = (loudspeaker.room_echo_paths(geom, rate_hz) if reverb
             else loudspeaker.synthetic_echo_paths(geom.count, rate_hz, rng))
    return loudspeaker.loudspeaker_echo(played, loudspeaker.scale_paths(paths, echo_gain_db)), played


def placed_source(geom, rate_hz, n_samples, wav_path, start_s, azimuth_deg,
                  dbfs=None, reverb=False):
    """What each microphone hears of the file's signal when it starts at
    start_s (its first sample arrives at the array centre at that sample,
    the room's travel time aside) from azimuth_deg. With dbfs, the file is
    scaled so that its active part has that RMS level. Cut at n_samples.
    Returns shape (mics, n_samples)."""
    x = read_mono(wav_path, rate_hz)
    if dbfs is not None:
        x = scaled_to_dbfs(x, dbfs)
    start = int(round(start_s * rate_hz))
    out = np.zeros((geom.count, n_samples))
    if start >= n_samples:
        return out
    x = x[:n_samples - start]
    if reverb:
        h = sim.room_impulse_responses(geom, rate_hz, azimuth_deg)
        heard = np.stack([signal.fftconvolve(x, h[m])[:len(x)] for m in range(geom.count)])
    else:
        heard = sim.plane_wave(geom, x, rate_hz, azimuth_deg)
    out[:, start:start + heard.shape[1]] = heard
    return out


def parse_place(text):
    """"path@start_s@azimuth_deg" -> (path, start_s, azimuth_deg)."""
    parts = text.rsplit("@", 2)
    if len(parts) != 3:
        raise argparse.ArgumentTypeError("--place wants PATH@START_S@AZIMUTH_DEG")
    return parts[0], float(parts[1]), float(parts[2])


def placed_speech_level_dbfs(rate_hz, n_samples, places, place_dbfs=None):
    """Active speech level (dB of full-scale RMS) of the placed sources as
    they arrive at the array centre in free field, all of them together."""
    track = np.zeros(n_samples)
    for path, start_s, _ in places:
        x = read_mono(path, rate_hz)
        if place_dbfs is not None:
            x = scaled_to_dbfs(x, place_dbfs)
        start = int(round(start_s * rate_hz))
        if start < n_samples:
            x = x[:n_samples - start]
            track[start:start + len(x)] += x
    level_db, _ = speech_level.active_level_db(track, rate_hz)
    return level_db - 20 * np.log10(sim.FULL_SCALE)


def render_scene(geom, rate_hz, duration_s, seed, places, place_dbfs=None, diffuse_dbfs=None,
                 sensor_dbfs=None, reverb=False, diffuse_snr_db=None):
    """Sum of the placed sources and the noises, shape (mics, samples).
    diffuse_snr_db, when given, sets the diffuse noise that far under the
    placed sources' active speech level instead of diffuse_dbfs."""
    rng = np.random.default_rng(seed)
    n = int(round(duration_s * rate_hz))
    out = np.zeros((geom.count, n))
    for path, start_s, azimuth in places:
        out += placed_source(geom, rate_hz, n, path, start_s, azimuth, place_dbfs, reverb)
    if diffuse_snr_db is not None and places:
        diffuse_dbfs = placed_speech_level_dbfs(rate_hz, n, places, place_dbfs) - diffuse_snr_db
    if diffuse_dbfs is not None:
        out += sim.diffuse_noise(geom, rate_hz, n, rng) * sim.FULL_SCALE * 10 ** (diffuse_dbfs / 20.0)
    if sensor_dbfs is not None:
        out += rng.standard_normal(out.shape) * sim.FULL_SCALE * 10 ** (sensor_dbfs / 20.0)
    return out


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--geometry", required=True, help="JSON file with the microphone positions")
    p.add_argument("--rate", type=int, default=16000)
    p.add_argument("--duration", type=float, required=True, help="seconds")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--place", type=parse_place, action="append", default=[],
                   metavar="PATH@START_S@AZIMUTH_DEG", help="a mono WAV source; repeatable")
    p.add_argument("--place-dbfs", type=float, default=None,
                   help="level of every placed source's active part (default: as recorded)")
    p.add_argument("--diffuse-dbfs", type=float, default=None)
    p.add_argument("--diffuse-snr-db", type=float, default=None,
                   help="diffuse noise this far under the placed sources' active speech level (ITU-T P.56, "
                        "at the array centre); replaces --diffuse-dbfs")
    p.add_argument("--sensor-dbfs", type=float, default=None)
    p.add_argument("--reverb", action="store_true", help="the small room instead of free field")
    p.add_argument("--channels", type=int, default=None,
                   help="channels written (default: microphones); the extra ones are silent")
    p.add_argument("--loudspeaker", default=None, metavar="PATH@START_S",
                   help="a mono WAV file the board's loudspeaker plays")
    p.add_argument("--loudspeaker-dbfs", type=float, default=-20.0, help="played level (RMS of its active part)")
    p.add_argument("--echo-gain-db", type=float, default=-6.0, help="echo level at microphone 0 against the played one")
    p.add_argument("--reference-channel", type=int, default=None,
                   help="channel of the played signal (default: the last one)")
    p.add_argument("--out", required=True, help="WAV file")
    a = p.parse_args(argv)
    if a.diffuse_snr_db is not None and not a.place:
        p.error("--diffuse-snr-db wants a placed source")
    geom = sim.Geometry.load(a.geometry)
    mics = render_scene(geom, a.rate, a.duration, a.seed, a.place, a.place_dbfs,
                        a.diffuse_dbfs, a.sensor_dbfs, a.reverb, a.diffuse_snr_db)
    channels = a.channels if a.channels is not None else geom.count
    if channels < geom.count:
        p.error("--channels below the microphone count")
    reference = np.zeros(mics.shape[1])
    if a.loudspeaker is not None:
        path, _, start = a.loudspeaker.rpartition("@")
        ref_channel = a.reference_channel if a.reference_channel is not None else channels - 1
        if not path or ref_channel < geom.count or ref_channel >= channels:
            p.error("--loudspeaker wants PATH@START_S and a reference channel after the microphones")
        echo, reference = played_file(geom, a.rate, mics.shape[1], path, float(start), a.loudspeaker_dbfs,
                                      a.echo_gain_db, a.reverb, np.random.default_rng(a.seed + 7919))
        mics = mics + echo
    x = np.vstack([sim.to_int16(mics), np.zeros((channels - geom.count, mics.shape[1]), np.int16)])
    if a.loudspeaker is not None:
        x[ref_channel] = sim.to_int16(reference[np.newaxis, :])[0]
    wavfile.write(a.out, a.rate, x.T.copy())
    return 0


if __name__ == "__main__":
    sys.exit(main())
