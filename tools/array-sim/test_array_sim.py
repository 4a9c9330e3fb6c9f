#!/usr/bin/python3
"""Independent checks of the array simulator: what it renders must agree with
the geometry and with textbook acoustics, measured by methods that share no
code with the renderer (GCC-PHAT, analytic sinusoids, diffuse-field coherence)."""

import os
import sys
import unittest

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import array_sim as sim  # noqa: E402
import loudspeaker  # noqa: E402

RATE = 16000
GEOMETRIES = [
    sim.circular(6, 0.0463, 0.0),
    sim.circular(4, 0.0320, 45.0),
    sim.linear(6, 0.0400),
    sim.linear(4, 0.0500),
]


def gcc_phat_delay(a, b, upsample=32, max_lag=20):
    """Delay of b relative to a, in samples (positive: b later), by the
    phase-transform cross-correlation interpolated in the frequency domain."""
    n = 1 << int(np.ceil(np.log2(len(a) + len(b))))
    A, B = np.fft.rfft(a, n), np.fft.rfft(b, n)
    cross = B * np.conj(A)
    cross /= np.maximum(np.abs(cross), 1e-12)
    cc = np.fft.irfft(cross, n * upsample)
    lags = np.concatenate([cc[-max_lag * upsample:], cc[:max_lag * upsample + 1]])
    return (np.argmax(lags) - max_lag * upsample) / upsample


class PlaneWaveDelays(unittest.TestCase):
    def test_gcc_phat_agrees_with_geometry_for_every_pair(self):
        rng = np.random.default_rng(11)
        for geom in GEOMETRIES:
            for az in (0.0, 37.0, 90.0, 161.0, 250.0):
                s = sim.noise_burst(RATE, 1.0, rng)
                x = sim.plane_wave(geom, s, RATE, az)
                expect = geom.delays_s(az) * RATE
                for i in range(geom.count):
                    for j in range(i + 1, geom.count):
                        got = gcc_phat_delay(x[i], x[j])
                        self.assertAlmostEqual(got, expect[j] - expect[i], delta=0.08,
                                               msg="%s az %g mics %d,%d" % (geom.name, az, i, j))

    def test_nearest_microphone_hears_first(self):
        geom = sim.linear(4, 0.05)
        d = geom.delays_s(0.0)  # source on +x: the last microphone is nearest
        self.assertTrue(np.all(np.diff(d) < 0))
        self.assertAlmostEqual((d[0] - d[3]) * sim.SPEED_OF_SOUND_M_S, 0.15, places=9)

    def test_fractional_delay_of_a_sinusoid_is_exact(self):
        t = np.arange(4096)
        f = 0.0371  # cycles per sample
        x = np.sin(2 * np.pi * f * t)
        for d in (-3.3, -0.5, 0.25, 1.0, 2.71):
            y = sim.fractional_delay(x, [d])[0]
            want = np.sin(2 * np.pi * f * (t - d))
            core = slice(200, 3800)  # away from the signal's own edges
            self.assertLess(np.max(np.abs(y[core] - want[core])), 2e-3, msg="delay %g" % d)

    def test_integer_delay_is_a_plain_shift(self):
        x = np.random.default_rng(3).standard_normal(1000)
        y = sim.fractional_delay(x, [5.0, -2.0])
        np.testing.assert_allclose(y[0, 5:], x[:-5], atol=1e-9)
        np.testing.assert_allclose(y[1, :-2], x[2:], atol=1e-9)


class Noises(unittest.TestCase):
    def test_diffuse_field_coherence_follows_sinc(self):
        geom = sim.linear(2, 0.08)
        rng = np.random.default_rng(5)
        x = sim.diffuse_noise(geom, RATE, 4 * RATE, rng)
        f, coh = signal.csd(x[0], x[1], fs=RATE, nperseg=512)
        _, p0 = signal.welch(x[0], fs=RATE, nperseg=512)
        _, p1 = signal.welch(x[1], fs=RATE, nperseg=512)
        gamma = np.real(coh) / np.sqrt(p0 * p1)
        band = (f > 200) & (f < 6000)
        want = np.sinc(2 * f * 0.08 / sim.SPEED_OF_SOUND_M_S)  # numpy sinc is sin(pi x)/(pi x)
        err = np.abs(gamma[band] - want[band])
        self.assertLess(np.mean(err), 0.04)
        self.assertLess(np.max(err), 0.2)
        self.assertGreater(np.min(gamma[(f > 150) & (f < 400)]), 0.8)

    def test_sensor_noise_is_independent_at_the_requested_level(self):
        geom = sim.circular(6, 0.0463)
        x = sim.render(geom, RATE, 2.0, seed=9, source="none", sensor_dbfs=-40.0)
        rms_db = 20 * np.log10(np.sqrt(np.mean(x ** 2, axis=1)) / sim.FULL_SCALE)
        np.testing.assert_allclose(rms_db, -40.0, atol=0.2)
        c = np.corrcoef(x)
        self.assertLess(np.max(np.abs(c - np.eye(6))), 0.03)

    def test_seed_names_the_fixture(self):
        geom = sim.linear(4, 0.05)
        kw = dict(azimuth_deg=30.0, source="noise", sensor_dbfs=-50.0, diffuse_dbfs=-45.0)
        a = sim.render(geom, RATE, 0.5, seed=4, **kw)
        b = sim.render(geom, RATE, 0.5, seed=4, **kw)
        c = sim.render(geom, RATE, 0.5, seed=5, **kw)
        np.testing.assert_array_equal(a, b)
        self.assertGreater(np.max(np.abs(a - c)), 100.0)

    def test_talker_level_and_lead_silence(self):
        geom = sim.linear(4, 0.05)
        x = sim.render(geom, RATE, 1.5, seed=2, azimuth_deg=60.0, source="noise",
                       source_dbfs=-20.0, lead_silence_s=0.5)
        lead = x[:, :int(0.5 * RATE) - 64]
        self.assertLess(np.max(np.abs(lead)), 1e-6)
        rms_db = 20 * np.log10(np.sqrt(np.mean(x[:, RATE:] ** 2)) / sim.FULL_SCALE)
        self.assertAlmostEqual(rms_db, -20.0, delta=0.3)


class Sources(unittest.TestCase):
    def test_speech_is_rendered_at_the_rate_and_normalised(self):
        s = sim.speech(RATE, 2.0, np.random.default_rng(1))
        self.assertEqual(len(s), 2 * RATE)
        active = np.abs(s) > 0.05 * np.max(np.abs(s))
        self.assertGreater(active.mean(), 0.2)
        self.assertAlmostEqual(np.sqrt(np.mean(s[active] ** 2)), 1.0, places=6)
        f, p = signal.welch(s, fs=RATE, nperseg=1024)
        self.assertGreater(p[(f > 100) & (f < 1000)].sum(), p[f > 5000].sum())

    def test_chirp_sweeps_upward(self):
        x = sim.chirp(RATE, 1.0, 200.0, 4000.0)
        f, t, s = signal.spectrogram(x, fs=RATE, nperseg=256)
        peaks = f[np.argmax(s, axis=0)]
        self.assertLess(peaks[1], 400.0)
        self.assertGreater(peaks[-2], 3000.0)
        self.assertTrue(np.all(np.diff(peaks) >= -62.5))


class Reverberation(unittest.TestCase):
    def test_direct_path_and_first_reflections_arrive_where_geometry_says(self):
        geom = sim.linear(4, 0.05)
        h = sim.room_impulse_responses(geom, RATE, azimuth_deg=30.0, distance_m=1.5, order=1)
        # The direct-path peaks keep the far-field delays between microphones
        # (the near-field error of a 15 cm array at 1.5 m is a few hundredths).
        first = np.array([np.argmax(np.abs(h[m])) for m in range(4)])
        want = geom.delays_s(30.0) * RATE
        for m in range(4):
            seg = np.abs(h[m, first[m] - 3:first[m] + 4])
            # parabolic refinement of the peak
            a, b, c = seg[2], seg[3], seg[4]
            frac = 0.5 * (a - c) / (a - 2 * b + c)
            first_frac = first[m] + frac
            if m == 0:
                ref = first_frac - want[0]
            self.assertAlmostEqual(first_frac - ref, want[m], delta=0.15)
        # Floor reflection: the image 2 z below the floor arrives later by the
        # path difference, with reflection coefficient 0.6 and 1/r spreading.
        src = np.array([2.1, 1.6, 1.0]) + 1.5 * sim.direction(30.0)
        mic0 = geom.mics_m[0] + np.array([2.1, 1.6, 1.0])
        img = src * np.array([1, 1, -1])
        d_dir = np.linalg.norm(mic0 - src)
        d_img = np.linalg.norm(mic0 - img)
        lag = (d_img - d_dir) / sim.SPEED_OF_SOUND_M_S * RATE
        k0 = int(np.argmax(np.abs(h[0])))
        k = int(round(k0 + lag))

        def peak(at):  # band-limited peak value around a tap
            seg = h[0, at - 16:at + 16]
            return np.max(np.abs(signal.resample(seg, 32 * 16)))

        self.assertAlmostEqual(peak(k0), 1.0, delta=0.05)
        self.assertAlmostEqual(peak(k), 0.6 * d_dir / d_img, delta=0.05)

    def test_reverberant_render_keeps_the_direction(self):
        geom = sim.linear(4, 0.05)
        x = sim.render(geom, RATE, 1.0, seed=3, azimuth_deg=45.0, source="noise",
                       source_dbfs=-26.0, reverb=True)
        want = geom.delays_s(45.0) * RATE
        got = gcc_phat_delay(x[0], x[3])
        self.assertAlmostEqual(got, want[3] - want[0], delta=0.3)


if __name__ == "__main__":
    unittest.main()


class NoiseScenes(unittest.TestCase):
    """The clean track and the noise at a set SNR, measured on the rendering
    itself: the noise is what remains after removing the clean track."""

    ONE_MIC = sim.Geometry([[0.0, 0.0, 0.0]], "one")

    def render(self, kind, snr_db, seed=3):
        clean = []
        x = sim.render(self.ONE_MIC, RATE, 3.0, seed, source="speech", source_dbfs=-26.0,
                       noise_kind=kind, snr_db=snr_db, clean=clean)
        return x[0], clean[0]

    @staticmethod
    def band_db(x, lo, hi):
        f, p = signal.welch(x, RATE, nperseg=1024)
        sel = (f >= lo) & (f < hi)
        return 10 * np.log10(np.mean(p[sel]))

    def test_snr_is_the_set_one_for_every_kind(self):
        for kind in ("white", "pink", "speech"):
            for snr in (0.0, 12.0):
                x, clean = self.render(kind, snr)
                noise = x - clean
                active = np.abs(clean) > 0.05 * np.max(np.abs(clean))
                measured = 10 * np.log10(np.mean(clean[active] ** 2) / np.mean(noise ** 2))
                self.assertAlmostEqual(measured, snr, delta=0.3, msg=kind)

    def test_spectra_are_white_pink_and_speech_shaped(self):
        x, clean = self.render("white", 0.0)
        self.assertAlmostEqual(self.band_db(x - clean, 250, 500), self.band_db(x - clean, 2000, 4000), delta=1.5)
        x, clean = self.render("pink", 0.0)
        # -3 dB per octave over three octaves (densities per hertz).
        drop = self.band_db(x - clean, 250, 500) - self.band_db(x - clean, 2000, 4000)
        self.assertAlmostEqual(drop, 9.0, delta=1.5)
        x, clean = self.render("speech", 0.0)
        f, pn = signal.welch(x - clean, RATE, nperseg=1024)
        _, ps = signal.welch(clean, RATE, nperseg=1024)
        sel = (f >= 150) & (f <= 6000)
        self.assertGreater(np.corrcoef(10 * np.log10(pn[sel]), 10 * np.log10(ps[sel]))[0, 1], 0.9)

    def test_clean_track_is_silent_in_the_lead_and_written_beside_the_rendering(self):
        import json
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            g = os.path.join(tmp, "g.json")
            with open(g, "w") as f:
                json.dump({"mics": [[0, 0, 0], [0.04, 0, 0]]}, f)
            out, clean = os.path.join(tmp, "x.s16"), os.path.join(tmp, "c.s16")
            sim.main(["--geometry", g, "--duration", "1", "--lead-silence", "0.5", "--noise", "pink",
                      "--snr", "6", "--clean-out", clean, "--out", out])
            x = np.fromfile(out, "<i2").reshape(-1, 2)
            c = np.fromfile(clean, "<i2")
            self.assertEqual(len(c), len(x))
            self.assertEqual(np.max(np.abs(c[:8000])), 0)
            self.assertGreater(np.max(np.abs(c[8000:])), 1000)


class Loudspeaker(unittest.TestCase):
    def render(self, extra, reference=True):
        import subprocess
        import tempfile
        with tempfile.TemporaryDirectory() as tmp:
            g = os.path.join(tmp, "g.json")
            with open(g, "w") as f:
                f.write(GEOMETRIES[0].to_json())
            out = os.path.join(tmp, "x.s16")
            subprocess.run([sys.executable, sim.__file__, "--geometry", g, "--duration", "2", "--seed", "5",
                            "--out", out] + extra, check=True)
            channels = GEOMETRIES[0].count + (1 if reference else 0)
            return np.fromfile(out, "<i2").reshape(-1, channels).T.astype(float)

    def test_each_microphone_hears_the_reference_through_its_own_path(self):
        # The loudspeaker alone: every microphone is a linear filter of the
        # reference channel (coherence near one across the band), at the
        # asked echo gain, and the paths differ between microphones.
        x = self.render(["--source", "none", "--loudspeaker", "noise", "--loudspeaker-dbfs", "-20"])
        ref, n = x[-1], 8192
        paths = []
        for m in range(GEOMETRIES[0].count):
            f, coh = signal.coherence(ref, x[m], RATE, nperseg=n)
            band = (f > 200) & (f < 6500)
            self.assertGreater(np.median(coh[band]), 0.97)
            _, pxy = signal.csd(ref, x[m], RATE, nperseg=n)
            _, pxx = signal.welch(ref, RATE, nperseg=n)
            paths.append(np.fft.irfft(pxy / pxx, n)[:2000])
        self.assertAlmostEqual(10 * np.log10(np.sum(paths[0] ** 2)), -6.0, delta=0.6)
        self.assertLess(abs(np.corrcoef(paths[0], paths[1])[0, 1]), 0.5)

    def test_near_end_talker_adds_to_the_echo(self):
        # Talker and loudspeaker render independently: with both on, the
        # microphones are the talker alone plus the loudspeaker alone.
        both = self.render(["--source", "noise", "--source-dbfs", "-30", "--loudspeaker", "chirp"])
        echo = self.render(["--source", "none", "--loudspeaker", "chirp"])
        talk = self.render(["--source", "noise", "--source-dbfs", "-30"], reference=False)
        count = GEOMETRIES[0].count
        self.assertLessEqual(np.max(np.abs(both[:count] - echo[:count] - talk)), 2.0)
        np.testing.assert_array_equal(both[count], echo[count])
        self.assertGreater(np.std(both[count]), 1000.0)

    def test_room_paths_start_with_the_direct_sound(self):
        geom = GEOMETRIES[0]
        h = loudspeaker.room_echo_paths(geom, RATE)
        self.assertEqual(h.shape[0], geom.count)
        first = np.argmax(np.abs(h) > 0.5 * np.max(np.abs(h), axis=1, keepdims=True), axis=1)
        self.assertTrue(np.all(first < 0.004 * RATE))
