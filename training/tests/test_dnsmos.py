"""The non-intrusive quality estimator, written out in torch from its ONNX file: it must tell speech from noisy
speech the way listeners do (a mislaid axis or weight gives scores that do not move)."""
import glob
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import data  # noqa: E402
import dnsmos  # noqa: E402

SPEECH = sorted(glob.glob(os.path.join(data.DATA, "speech48k", "Actor_21", "*.flac")))


@unittest.skipUnless(dnsmos.available() and SPEECH, "needs ../shared/metrics/dnsmos and ../shared/data")
class Estimator(unittest.TestCase):
    def test_noise_lowers_background_and_overall(self):
        clean = data._load_48k(SPEECH[0])[0]
        clean = clean / np.sqrt(np.mean(clean ** 2)) * 0.05
        noise = np.random.default_rng(0).standard_normal(len(clean)).astype(np.float32)
        scores = {}
        for snr in (None, 20, 0):
            x = clean if snr is None else clean + noise * np.float32(0.05 * 10 ** (-snr / 20))
            scores[snr] = dnsmos.Estimator().scores([x])[0]
        sig, bak, ovr = (scores[None] - scores[0])
        self.assertGreater(bak, 1.0)
        self.assertGreater(ovr, 0.5)
        self.assertGreater(scores[20][1], scores[0][1])         # background: 20 dB between clean and 0 dB
        self.assertTrue(np.all((scores[None] > 1) & (scores[None] < 5)))


if __name__ == "__main__":
    unittest.main()
