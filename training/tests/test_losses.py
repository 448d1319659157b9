"""The time-domain SI-SDR loss against the evaluation's own measure."""
import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from losses import si_sdr_loss  # noqa: E402
from metrics import si_sdr  # noqa: E402


class SiSdrLoss(unittest.TestCase):
    def test_matches_the_measure_and_skips_rows_without_speech(self):
        rng = np.random.default_rng(3)
        ref = rng.standard_normal((3, 4800)) * 0.1
        ref[1] = 0.0                                           # a noise-only row: no SI-SDR, left out
        est = ref + rng.standard_normal((3, 4800)) * np.array([[0.02], [0.05], [0.2]])
        want = -np.mean([si_sdr(est[k], ref[k]) for k in (0, 2)])
        got = si_sdr_loss(torch.from_numpy(est), torch.from_numpy(ref))
        self.assertAlmostEqual(got.item(), want, places=4)

    def test_no_speech_anywhere_gives_zero_and_a_finite_gradient(self):
        est = torch.randn(2, 960, dtype=torch.float64, requires_grad=True)
        loss = si_sdr_loss(est, torch.zeros(2, 960, dtype=torch.float64))
        loss.backward()
        self.assertEqual(loss.item(), 0.0)
        self.assertTrue(torch.isfinite(est.grad).all())


if __name__ == "__main__":
    unittest.main()
