#!/usr/bin/python3
"""Checks of the scene renderer: a placed source starts at its sample, at every
microphone delayed as the geometry says, and nothing sounds before it; the
active speech level that names a scene's signal-to-noise ratio."""

import os
import sys
import tempfile
import unittest

import numpy as np
from scipy.io import wavfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import array_sim as sim  # noqa: E402
import scene  # noqa: E402
import speech_level  # noqa: E402

RATE = 16000


class PlacedSource(unittest.TestCase):
    CLICK_AT = 100

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.click = os.path.join(self.tmp.name, "click.wav")
        x = np.zeros(800, np.int16)
        x[self.CLICK_AT] = 20000  # room for the microphones that hear it early
        wavfile.write(self.click, RATE, x)

    def tearDown(self):
        self.tmp.cleanup()

    def test_click_arrives_at_its_sample_plus_each_microphones_delay(self):
        geom = sim.circular(6, 0.0463)
        for start_s, az in [(0.25, 0.0), (0.5, 130.0), (1.0, 275.0)]:
            y = scene.placed_source(geom, RATE, RATE * 2, self.click, start_s, az)
            expected = start_s * RATE + self.CLICK_AT + geom.delays_s(az) * RATE
            for m in range(geom.count):
                peak = np.argmax(np.abs(y[m]))
                # Sub-sample position: centroid of the squared band-limited pulse.
                w = np.arange(peak - 3, peak + 4)
                centre = np.sum(w * y[m, w] ** 2) / np.sum(y[m, w] ** 2)
                self.assertAlmostEqual(centre, expected[m], delta=0.25, msg="mic %d az %g" % (m, az))
                self.assertLess(np.max(np.abs(y[m, :int(start_s * RATE)])), 1.0)

    def test_source_past_the_end_is_cut_and_scaled_to_its_level(self):
        geom = sim.linear(4, 0.05)
        tone = os.path.join(self.tmp.name, "tone.wav")
        t = np.arange(RATE) / RATE
        wavfile.write(tone, RATE, (8000 * np.sin(2 * np.pi * 440 * t)).astype(np.int16))
        y = scene.placed_source(geom, RATE, RATE, tone, 0.5, 90.0, dbfs=-20.0)
        self.assertEqual(y.shape, (4, RATE))
        level = 20 * np.log10(np.sqrt(np.mean(y[0, RATE // 2 + 100:] ** 2)) / sim.FULL_SCALE)
        self.assertAlmostEqual(level, -20.0, delta=0.2)
        self.assertTrue(np.all(y[:, :RATE // 2] == 0.0))

    def test_command_line_writes_the_capture_layout(self):
        geometry = os.path.join(self.tmp.name, "g.json")
        with open(geometry, "w") as f:
            f.write(sim.circular(4, 0.032).to_json())
        out = os.path.join(self.tmp.name, "scene.wav")
        scene.main(["--geometry", geometry, "--duration", "0.5", "--place", self.click + "@0.1@45",
                    "--sensor-dbfs", "-70", "--channels", "7", "--out", out])
        rate, x = wavfile.read(out)
        self.assertEqual(rate, RATE)
        self.assertEqual(x.shape, (8000, 7))
        self.assertTrue(np.all(x[:, 4:] == 0))
        self.assertGreater(np.max(np.abs(x[:, 0])), 1000)

    def test_loudspeaker_file_is_the_reference_and_echoes_at_its_gain(self):
        geometry = os.path.join(self.tmp.name, "g.json")
        with open(geometry, "w") as f:
            f.write(sim.circular(4, 0.032).to_json())
        out = os.path.join(self.tmp.name, "scene.wav")
        scene.main(["--geometry", geometry, "--duration", "0.5", "--loudspeaker", self.click + "@0.1",
                    "--loudspeaker-dbfs", "-10", "--echo-gain-db", "-6", "--channels", "7",
                    "--reference-channel", "6", "--out", out])
        _, x = wavfile.read(out)
        x = x.astype(float)
        click_at = int(0.1 * RATE) + self.CLICK_AT
        # The reference holds the played click alone, at its place.
        self.assertEqual(int(np.argmax(np.abs(x[:, 6]))), click_at)
        self.assertEqual(np.count_nonzero(x[:, 6]), 1)
        self.assertTrue(np.all(x[:, 4:6] == 0))
        # The echo starts after the click (bulk delay) and carries, at
        # microphone 0, the echo gain of the played energy (an impulse's echo
        # is the path itself).
        self.assertTrue(np.all(x[:click_at + 1, :4] == 0))
        gain_db = 10 * np.log10(np.sum(x[:, 0] ** 2) / np.sum(x[:, 6] ** 2))
        self.assertAlmostEqual(gain_db, -6.0, delta=0.1)

    def test_loudspeaker_wants_a_reference_channel_after_the_microphones(self):
        geometry = os.path.join(self.tmp.name, "g.json")
        with open(geometry, "w") as f:
            f.write(sim.circular(4, 0.032).to_json())
        with self.assertRaises(SystemExit):
            scene.main(["--geometry", geometry, "--duration", "0.5", "--loudspeaker", self.click + "@0.1",
                        "--channels", "7", "--reference-channel", "2",
                        "--out", os.path.join(self.tmp.name, "bad.wav")])


class ActiveSpeechLevel(unittest.TestCase):
    def test_level_is_the_rms_while_active_whatever_the_pauses(self):
        rng = np.random.default_rng(3)
        rms_db = 20 * np.log10(1000.0)
        steady = rng.standard_normal(2 * RATE) * 1000.0
        level, active = speech_level.active_level_db(steady, RATE)
        self.assertAlmostEqual(level, rms_db, delta=0.1)
        self.assertGreater(active, 0.95)
        # The same noise in 2 s bursts between long pauses: the level stays
        # (within the envelope's decay and the hangover after each burst),
        # while the RMS over the whole signal falls by the pauses' share.
        gap = np.zeros(3 * RATE)
        bursts = np.concatenate([gap, steady, gap, rng.standard_normal(2 * RATE) * 1000.0, gap])
        level, active = speech_level.active_level_db(bursts, RATE)
        self.assertLess(abs(level - rms_db), 1.0)
        self.assertAlmostEqual(active, 4.0 / 13.0, delta=0.05)
        self.assertEqual(speech_level.active_level_db(np.zeros(RATE), RATE)[0], -np.inf)

    def test_diffuse_noise_lies_the_snr_under_the_phrases_active_level(self):
        # A "word" of noise bursts with short pauses, levelled by the scene's
        # peak-gated rule; the diffuse noise then sits the given SNR under
        # the active level computed here from the bursts alone.
        rng = np.random.default_rng(5)
        word = np.concatenate([np.zeros(RATE // 2)] + [
            np.concatenate([rng.standard_normal(RATE // 5) * (600.0 + 400.0 * k), np.zeros(RATE // 10)])
            for k in range(4)] + [np.zeros(RATE // 2)])
        geom = sim.circular(6, 0.0463)
        n = 3 * RATE
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "word.wav")
            wavfile.write(path, RATE, np.round(word).astype(np.int16))
            places = [(path, 0.5, 60.0)]
            with_noise = scene.render_scene(geom, RATE, 3.0, 9, places, place_dbfs=-20.0, diffuse_snr_db=15.0)
            without = scene.render_scene(geom, RATE, 3.0, 9, places, place_dbfs=-20.0)
            placed = scene.scaled_to_dbfs(read_back(path), -20.0)
        noise_db = 10 * np.log10(np.mean((with_noise - without) ** 2, axis=1))
        level, _ = speech_level.active_level_db(placed, RATE)
        for m in range(geom.count):
            self.assertAlmostEqual(noise_db[m], level - 15.0, delta=0.1)
        self.assertEqual(with_noise.shape, (geom.count, n))


def read_back(path):
    _, x = wavfile.read(path)
    return x.astype(float)


if __name__ == "__main__":
    unittest.main()
