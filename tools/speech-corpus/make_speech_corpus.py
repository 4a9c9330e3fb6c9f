#!/usr/bin/python3
"""Synthetic speech corpus for the personal hotword model.

Writes, into the output folder:
  enrol/enrol-<n>.wav   three renditions of the wake phrase by one voice
                        (different speeds and pitches), the enrolment set;
  stream.wav            one long test stream, mono 16-bit 16000 Hz;
  stream.tsv            its segments: category, first sample, end sample
                        (exclusive), label; one line per segment.

Categories in the stream:
  positive   other renditions of the wake phrase by the enrolment voice;
  carrier    the wake phrase inside a sentence, same voice;
  voice      the wake phrase said by other voices (impostors);
  confusable phrases that sound alike, enrolment voice (impostors);
  speech     ordinary speech by the enrolment voice (false alarms).

Every rendition comes from espeak-ng and is resampled with "sox -R"
(repeatable mode), so the corpus is the same on every run and machine with
the same espeak-ng and sox. No test rendition equals an enrolment rendition
(espeak-ng output is byte-identical for identical settings; this is checked).

Usage: make_speech_corpus.py OUTPUT_DIR [--speech-seconds N] [--enrol-only]
(--enrol-only: the enrolment renditions alone, for enrolling a model)
"""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE_HZ = 16000
WAKE_PHRASE = "hey cantorix"
VOICE = "en-us"

# (words per minute, pitch 0..99)
ENROL_RENDITIONS = [(150, 45), (165, 50), (180, 55)]
POSITIVE_RENDITIONS = [(140, 40), (145, 52), (155, 47), (158, 58), (170, 44), (172, 53),
                       (175, 60), (185, 48), (190, 42), (195, 55), (160, 50), (168, 46)]
CARRIER_SENTENCES = [
    "okay then, hey cantorix, what is the weather like today",
    "I think I will just say hey cantorix and wait",
    "hey cantorix, please turn the kitchen lights off",
    "so we were sitting there and hey cantorix started the music",
    "before dinner, hey cantorix, set a timer for ten minutes",
    "listen, hey cantorix, remind me to call my sister",
]
OTHER_VOICES = ["en-us+f3", "en-gb+m3", "en-gb-scotland", "en-029", "en-us+Annie",
                "en-gb-x-rp+klatt", "en-us+m7", "en-gb+f4"]
CONFUSABLES = ["hey can tell ricks", "hey cantor", "hey Victoria", "they can't or mix",
               "hey candle wicks", "a cantor sings", "hay can't fix", "hey Cantonese",
               "hey count Orix", "hey contour"]

# Ordinary speech: sentences built from a small grammar with a fixed seed.
SUBJECTS = ["the neighbour", "my brother", "our teacher", "the old farmer", "a young doctor",
            "the driver", "her cousin", "the baker", "his manager", "the children",
            "everyone at work", "the new student", "my grandmother", "the postman"]
VERBS = ["carried", "painted", "forgot", "borrowed", "repaired", "noticed", "bought",
         "described", "cleaned", "delivered", "ordered", "measured", "packed", "sold"]
OBJECTS = ["a wooden table", "the blue bicycle", "some fresh bread", "an empty bottle",
           "the garden fence", "a heavy suitcase", "the morning paper", "two green apples",
           "a broken lamp", "the kitchen window", "an old photograph", "the winter coat",
           "a box of pencils", "the front door"]
PLACES = ["near the station", "after lunch", "in the small village", "before the storm",
          "on a quiet sunday", "behind the library", "during the holidays",
          "at the end of the street", "by the river", "late in the evening",
          "at the market", "across the bridge"]
EXTRAS = ["and nobody seemed to mind", "because it was raining", "while the radio played",
          "although it was getting late", "and then went home", "without saying a word",
          "as the sun went down", "and laughed about it later"]

GAP_S = 1.6              # silence between separate items of the stream
SPEECH_GAP_S = 0.35      # pause between sentences of ordinary speech
NOISE_RMS = 20.0         # noise floor under the whole stream, 16-bit units
SEED = 20261212


def synthesize(text, voice, speed, pitch, workdir):
    """espeak-ng at its own rate, then sox -R to 16 kHz mono 16-bit."""
    raw = os.path.join(workdir, "raw.wav")
    out = os.path.join(workdir, "out.wav")
    subprocess.run(["espeak-ng", "-v", voice, "-s", str(speed), "-p", str(pitch),
                    "-w", raw, text], check=True)
    subprocess.run(["sox", "-R", raw, "-r", str(RATE_HZ), "-c", "1", "-b", "16", out],
                   check=True)
    return read_wav(out)


def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getframerate() == RATE_HZ and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.int16)


def write_wav(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE_HZ)
        w.writeframes(samples.astype("<i2").tobytes())


def digest(samples):
    return hashlib.sha256(samples.tobytes()).hexdigest()


def ordinary_sentences(rng, count):
    out = []
    for _ in range(count):
        s = "%s %s %s %s" % (rng.choice(SUBJECTS), rng.choice(VERBS), rng.choice(OBJECTS),
                             rng.choice(PLACES))
        if rng.random() < 0.5:
            s += " " + rng.choice(EXTRAS)
        out.append(s)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out_dir")
    ap.add_argument("--speech-seconds", type=float, default=180.0)
    ap.add_argument("--enrol-only", action="store_true")
    args = ap.parse_args()
    os.makedirs(os.path.join(args.out_dir, "enrol"), exist_ok=True)
    rng = np.random.default_rng(SEED)

    with tempfile.TemporaryDirectory() as work:
        enrol_digests = set()
        for n, (speed, pitch) in enumerate(ENROL_RENDITIONS, start=1):
            x = synthesize(WAKE_PHRASE, VOICE, speed, pitch, work)
            enrol_digests.add(digest(x))
            write_wav(os.path.join(args.out_dir, "enrol", "enrol-%d.wav" % n), x)
        if args.enrol_only:
            return

        items = []  # (category, label, samples)
        for speed, pitch in POSITIVE_RENDITIONS:
            items.append(("positive", "%s s%d p%d" % (VOICE, speed, pitch),
                          synthesize(WAKE_PHRASE, VOICE, speed, pitch, work)))
        for text in CARRIER_SENTENCES:
            items.append(("carrier", text, synthesize(text, VOICE, 160, 50, work)))
        for voice in OTHER_VOICES:
            items.append(("voice", voice, synthesize(WAKE_PHRASE, voice, 160, 50, work)))
        for text in CONFUSABLES:
            items.append(("confusable", text, synthesize(text, VOICE, 165, 50, work)))
        for category, label, x in items:
            if digest(x) in enrol_digests:
                sys.exit("test rendition equals an enrolment rendition: %s" % label)

        # Ordinary speech in runs of a few sentences, until the wanted length.
        speech_runs = []
        total = 0.0
        while total < args.speech_seconds:
            sentences = ordinary_sentences(rng, 4)
            pieces = []
            for s in sentences:
                pieces.append(synthesize(s, VOICE, int(rng.integers(150, 181)),
                                         int(rng.integers(42, 59)), work))
                pieces.append(np.zeros(int(SPEECH_GAP_S * RATE_HZ), dtype=np.int16))
            run = np.concatenate(pieces[:-1])
            speech_runs.append(("speech", " / ".join(sentences), run))
            total += len(run) / RATE_HZ

    # Interleave the single items, and spread the speech runs between them.
    order = list(range(len(items)))
    rng.shuffle(order)
    sequence = [items[i] for i in order]
    step = max(1, len(sequence) // max(1, len(speech_runs)))
    for k, run in enumerate(speech_runs):
        sequence.insert(min(len(sequence), (k + 1) * step + k), run)

    gap = np.zeros(int(GAP_S * RATE_HZ), dtype=np.int16)
    pieces = [gap]
    rows = []
    position = len(gap)
    for category, label, x in sequence:
        rows.append((category, position, position + len(x), label))
        pieces += [x, gap]
        position += len(x) + len(gap)
    stream = np.concatenate(pieces).astype(np.float64)
    stream += rng.normal(0.0, NOISE_RMS, len(stream))
    stream = np.clip(np.round(stream), -32768, 32767).astype(np.int16)
    write_wav(os.path.join(args.out_dir, "stream.wav"), stream)
    with open(os.path.join(args.out_dir, "stream.tsv"), "w") as f:
        for category, start, end, label in rows:
            f.write("%s\t%d\t%d\t%s\n" % (category, start, end, label))


if __name__ == "__main__":
    main()
