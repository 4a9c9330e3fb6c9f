#!/usr/bin/python3
"""Makes the demo's fixtures once, into a cache folder of the build tree:

  model/hey_cantorix/    a personal wake-word model of the hotword engine,
                         enrolled from the speech corpus's three espeak-ng
                         renditions of "hey cantorix" by one voice;
  model/hey_cantorix.model, model/common.res
                         the Snowboy model and resource files naming it;
  scene.wav              7 channels at 16 kHz: the circular 6-microphone
                         array in the small reverberant room with diffuse
                         noise, then the playback reference (channel 6);
  scene.txt              the scene's timeline, "key value" per line.

The scene: the board's loudspeaker plays a sentence that contains the wake
phrase; later the user talks, says the wake phrase from TALKER_AZIMUTH and
then a short command, all in the enrolment voice. Prints one progress line
per stage with its time. A stage whose output exists is skipped.

Usage: prepare_demo.py --cache DIR --geometry ARRAY.json --source-dir SRC
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import time

import numpy as np
from scipy.io import wavfile

RATE_HZ = 16000
VOICE = "en-us"  # the corpus's enrolment voice
TALKER_AZIMUTH = 120.0
DURATION_S = 15.5
# (what, text, start s, words per minute): the loudspeaker's sentence first.
PLAYBACK = ("playback", "and now the news. hey cantorix, the weather will be fine today", 1.0, 150)
TALKER = [("chat", "I think we should have pasta for dinner tonight", 6.0, 160),
          ("wake", "hey cantorix", 9.6, 160),
          ("command", "set a timer for ten minutes", 11.4, 160)]
TALKER_DBFS = -20.0
PLAYBACK_DBFS = -20.0
ECHO_GAIN_DB = -6.0
DIFFUSE_DBFS = -55.0
SENSOR_DBFS = -65.0
SEED = 23

# The personal model's settings (the hotword engine's far-field tests use the
# same): 13 MFCCs of 23 mel bins without coefficient 0, one evaluation every
# 50 ms, banded DTW.
MODEL_CONFIG = {
    "kind": "personal", "hotword_key": "hey_cantorix", "sample_rate": 16000,
    "frame_length_ms": 25.0, "frame_shift_ms": 10.0, "num_mfcc": 13, "num_mel_bins": 23,
    "mel_low_freq": 20.0, "cepstral_lifter": 22.0, "dither": 0.0, "window_type": "povey",
    "use_energy": False, "energy_floor": 0.0, "raw_energy": True, "preemphasis_coefficient": 0.97,
    "shift": 5, "window_size": 100, "dtw_ref": 0.15, "from_mfcc": 1, "to_mfcc": 13, "band_radius": 10,
}


def stage(name, done, make):
    """Runs make() unless done() already holds; prints the time it took."""
    if done():
        print("demo: %-34s cached" % name, flush=True)
        return
    print("demo: %-34s ..." % name, flush=True)
    t0 = time.monotonic()
    make()
    print("demo: %-34s done in %.1f s" % (name, time.monotonic() - t0), flush=True)


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def enrol(src, cache):
    work = os.path.join(cache, "corpus.partial")
    shutil.rmtree(work, ignore_errors=True)
    run([sys.executable, os.path.join(src, "tools/speech-corpus/make_speech_corpus.py"), work, "--enrol-only"])
    model = os.path.join(cache, "model.partial")
    shutil.rmtree(model, ignore_errors=True)
    os.makedirs(os.path.join(model, "hey_cantorix"))
    for n in (1, 2, 3):
        shutil.copy(os.path.join(work, "enrol", "enrol-%d.wav" % n), os.path.join(model, "hey_cantorix"))
    with open(os.path.join(model, "hey_cantorix", "config.json"), "w") as f:
        json.dump(MODEL_CONFIG, f)
    # Snowboy's sensitivity 0..1 maps onto the engine's 0..0.45.
    with open(os.path.join(model, "hey_cantorix.model"), "w") as f:
        f.write("kind = hotword\nmodel_dir = %s\nsensitivity_at_0 = 0\nsensitivity_at_1 = 0.45\n"
                % os.path.join(cache, "model", "hey_cantorix"))
    with open(os.path.join(model, "common.res"), "w") as f:
        f.write("vad_threshold_dbfs = -55\nvad_hangover_ms = 200\n")
    shutil.rmtree(work)
    os.rename(model, os.path.join(cache, "model"))


def speak(cache, what, text, wpm):
    raw = os.path.join(cache, "speech", what + ".raw.wav")
    out = os.path.join(cache, "speech", what + ".wav")
    run(["espeak-ng", "-v", VOICE, "-s", str(wpm), "-w", raw, text])
    run(["sox", "-R", raw, "-r", str(RATE_HZ), "-c", "1", "-b", "16", out])
    os.remove(raw)


def speech(cache):
    os.makedirs(os.path.join(cache, "speech"), exist_ok=True)
    for what, text, _, wpm in [PLAYBACK] + TALKER:
        speak(cache, what, text, wpm)


def active_span_s(path):
    """First and last sample above 5 % of the peak, in seconds."""
    _, x = wavfile.read(path)
    idx = np.flatnonzero(np.abs(x.astype(float)) > 0.05 * np.max(np.abs(x)))
    return idx[0] / RATE_HZ, (idx[-1] + 1) / RATE_HZ


def render(src, cache, geometry):
    out = os.path.join(cache, "scene.partial.wav")
    cmd = [sys.executable, os.path.join(src, "tools/array-sim/scene.py"), "--geometry", geometry,
           "--duration", str(DURATION_S), "--seed", str(SEED), "--reverb", "--channels", "7",
           "--place-dbfs", str(TALKER_DBFS), "--diffuse-dbfs", str(DIFFUSE_DBFS),
           "--sensor-dbfs", str(SENSOR_DBFS), "--loudspeaker-dbfs", str(PLAYBACK_DBFS),
           "--echo-gain-db", str(ECHO_GAIN_DB), "--reference-channel", "6",
           "--loudspeaker", "%s@%g" % (os.path.join(cache, "speech", "playback.wav"), PLAYBACK[2]), "--out", out]
    for what, _, start, _ in TALKER:
        cmd += ["--place", "%s@%g@%g" % (os.path.join(cache, "speech", what + ".wav"), start, TALKER_AZIMUTH)]
    run(cmd)
    lines = ["talker_azimuth %g" % TALKER_AZIMUTH, "duration %g" % DURATION_S]
    for what, text, start, _ in [PLAYBACK] + TALKER:
        first, last = active_span_s(os.path.join(cache, "speech", what + ".wav"))
        lines += ["%s_start %.3f" % (what, start + first), "%s_end %.3f" % (what, start + last)]
    with open(os.path.join(cache, "scene.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    os.rename(out, os.path.join(cache, "scene.wav"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cache", required=True)
    ap.add_argument("--geometry", required=True)
    ap.add_argument("--source-dir", required=True)
    a = ap.parse_args()
    os.makedirs(a.cache, exist_ok=True)
    stage("enrolling the wake-word model", lambda: os.path.isdir(os.path.join(a.cache, "model")),
          lambda: enrol(a.source_dir, a.cache))
    stage("speaking the scene's sentences", lambda: os.path.exists(os.path.join(a.cache, "scene.wav")),
          lambda: speech(a.cache))
    stage("rendering the room (7 channels)", lambda: os.path.exists(os.path.join(a.cache, "scene.wav")),
          lambda: render(a.source_dir, a.cache, a.geometry))
    return 0


if __name__ == "__main__":
    sys.exit(main())
