"""The ceilings that evaluate.py --oracle reports: aligned with the input and ordered as they should be."""
import argparse
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from evaluate import Methods  # noqa: E402
from metrics import si_sdr  # noqa: E402
from test_metrics import speech_like  # noqa: E402


class Oracle(unittest.TestCase):
    def setUp(self):
        self.methods = Methods(argparse.Namespace(checkpoint=None))
        s = speech_like().astype(np.float32)
        n = np.random.default_rng(3).standard_normal(len(s)).astype(np.float32)
        n *= np.sqrt(np.mean(s ** 2) / np.mean(n ** 2))                  # 0 dB
        self.s, self.n, self.end = s, n, len(s) - 3 * 480

    def score(self, item, low):
        y = self.methods.ideal(item, low)
        return si_sdr(y[:self.end], item["clean"][:self.end])

    def test_speech_alone_passes_unchanged(self):
        for low in ("band", "mask", "clean"):
            self.assertGreater(self.score({"noisy": self.s, "clean": self.s}, low), 60.0)

    def test_ceilings_rise_from_band_gains_to_per_bin_mask_to_clean_low_band(self):
        item = {"noisy": self.s + self.n, "clean": self.s}
        base = si_sdr(item["noisy"][:self.end], self.s[:self.end])
        bands, bins, clean = (self.score(item, low) for low in ("band", "mask", "clean"))
        self.assertGreater(bands, base + 3.0)
        self.assertGreater(bins, bands)
        self.assertGreater(clean, bins)


if __name__ == "__main__":
    unittest.main()
