"""The ceilings that evaluate.py --oracle reports: aligned with the input and ordered as they should be."""
import argparse
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import data  # noqa: E402
import evaluate  # noqa: E402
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


class AfterSilence(unittest.TestCase):
    def test_silence_ahead_or_as_a_pause_and_the_second_after_it_measured(self):
        rng = np.random.default_rng(2)
        n = 4 * data.SR
        takes = [dict(noisy=rng.standard_normal(n).astype(np.float32), clean=np.zeros(n, np.float32), snr="noise"),
                 dict(noisy=rng.standard_normal(n).astype(np.float32), clean=np.ones(n, np.float32), snr=0),
                 dict(noisy=np.ones(n, np.float32), clean=np.ones(n, np.float32), snr=10)]
        real = data.validation_set
        data.validation_set = lambda corpus, per_snr: takes
        try:
            items = evaluate.after_silence_items(None, 1)
        finally:
            data.validation_set = real
        self.assertEqual([(it["snr"], it["way"]) for it in items],
                         [("noise", "ahead"), ("noise", "pause"), (0, "ahead"), (0, "pause")])
        for it in items:
            a = it["start"] - (0 if it["way"] == "ahead" else data.SR)   # the silence's length
            gap = slice(it["start"] - a, it["start"])
            self.assertTrue(data.SR // 2 <= a < data.SR // 2 + 480, a)
            self.assertFalse(np.any(it["noisy"][gap]) or np.any(it["clean"][gap]))
            self.assertTrue(np.all(it["noisy"][it["start"]:it["start"] + 480] != 0))
            self.assertGreaterEqual(len(it["noisy"]), it["start"] + data.SR)
        # Passing everything through leaves the noise whole; removing all of it, nothing.
        same = evaluate.after_silence_report(items, [it["noisy"] for it in items])
        self.assertAlmostEqual(same["ahead: noise alone left over dB"]["mean"], 0.0, places=4)
        gone = evaluate.after_silence_report(items, [np.where(it["snr"] == "noise", 0, 1).astype(np.float32)
                                                     * it["noisy"] for it in items])
        self.assertLess(gone["pause: noise alone left over dB"]["mean"], -200.0)
        self.assertEqual(len(gone["pause: 0 dB mixtures SI-SDR dB"]["items"]), 1)


if __name__ == "__main__":
    unittest.main()
