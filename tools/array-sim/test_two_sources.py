#!/usr/bin/python3
"""Checks of the two-source renderer: each source arrives from its own
azimuth (the inter-microphone delay of its rendering matches the geometry),
at its level, silent before its start, and the file holds the three parts
in their channel order."""

import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import array_sim as sim  # noqa: E402
import two_sources  # noqa: E402

RATE = 16000


def delay_samples(a, b):
    """Delay of b relative to a (samples, sub-sample by parabolic peak) from
    the cross-correlation, over lags of +-8."""
    lags = np.arange(-8, 9)
    c = np.array([np.dot(a[8:-8], np.roll(b, -k)[8:-8]) for k in lags])
    k = int(np.argmax(c))
    if 0 < k < len(c) - 1:
        return lags[k] + 0.5 * (c[k - 1] - c[k + 1]) / (c[k - 1] - 2 * c[k] + c[k + 1])
    return float(lags[k])


class TwoSources(unittest.TestCase):
    def test_each_source_from_its_own_azimuth_at_its_level(self):
        geom = sim.linear(4, 0.05)
        t, i, noise = two_sources.render(geom, RATE, 2.0, 3, ("noise", 0.0, -26.0, 0.5),
                                         ("noise", 180.0, -32.0, 0.0), sensor_dbfs=-70.0)
        for part, az in ((t, 0.0), (i, 180.0)):
            want = (geom.delays_s(az)[3] - geom.delays_s(az)[0]) * RATE
            got = delay_samples(part[0, RATE:], part[3, RATE:])
            self.assertAlmostEqual(got, want, delta=0.3, msg="azimuth %g" % az)
        level = lambda x: 20 * np.log10(np.sqrt(np.mean(x ** 2)) / sim.FULL_SCALE)  # noqa: E731
        self.assertAlmostEqual(level(i[0]), -32.0, delta=0.5)
        self.assertAlmostEqual(level(noise[0]), -70.0, delta=0.2)
        self.assertTrue(np.all(t[:, :RATE // 2] == 0.0))
        # Independent draws: the two noises are uncorrelated.
        r = np.corrcoef(t[0, RATE:], i[0, RATE:])[0, 1]
        self.assertLess(abs(r), 0.05)

    def test_command_line_writes_three_parts_per_sample(self):
        with tempfile.TemporaryDirectory() as tmp:
            geometry = os.path.join(tmp, "g.json")
            with open(geometry, "w") as f:
                f.write(sim.circular(4, 0.032).to_json())
            out = os.path.join(tmp, "x.s16")
            two_sources.main(["--geometry", geometry, "--duration", "0.5", "--target", "noise@0@-30@0",
                              "--interferer", "none@0@0@0", "--sensor-dbfs", "-60", "--out", out])
            x = np.fromfile(out, dtype="<i2").reshape(-1, 12)
            self.assertEqual(x.shape[0], 8000)
            self.assertGreater(np.max(np.abs(x[:, :4])), 300)
            self.assertTrue(np.all(x[:, 4:8] == 0))
            self.assertGreater(np.max(np.abs(x[:, 8:])), 0)


if __name__ == "__main__":
    unittest.main()
