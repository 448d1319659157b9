"""The training form of the post-filter against the frame-by-frame reference of the core's."""
import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from model import post_filter  # noqa: E402
import pipeline  # noqa: E402


class PostFilter(unittest.TestCase):
    def test_matches_the_core_reference_frame_by_frame(self):
        rng = np.random.default_rng(5)
        noisy = (rng.standard_normal((3, 481)) + 1j * rng.standard_normal((3, 481))).astype(np.complex64)
        # gains from silence to above unity, a zero bin and an exactly kept bin among them
        gain = rng.uniform(0.0, 1.3, (3, 481)).astype(np.float32)
        gain[0, 7], gain[1, 9] = 0.0, 1.0
        enhanced = (noisy * gain).astype(np.complex64)
        for beta in (0.02, 0.05):
            got = post_filter(torch.from_numpy(enhanced)[None], torch.from_numpy(noisy)[None], beta)[0].numpy()
            for t in range(3):
                want = pipeline.post_filter(noisy[t], enhanced[t], beta)
                np.testing.assert_allclose(got[t], want, rtol=2e-5, atol=1e-7)
            self.assertEqual(got[0, 480], enhanced[0, 480])     # the Nyquist bin is left alone

    def test_gradient_is_finite_at_zero_gain(self):
        noisy = torch.ones(1, 1, 481, dtype=torch.complex64)
        gain = torch.zeros(1, 1, 481, requires_grad=True)
        post_filter(noisy * gain, noisy, 0.02).abs().sum().backward()
        self.assertTrue(torch.isfinite(gain.grad).all())

    def test_beta_zero_is_the_identity(self):
        y = torch.randn(1, 2, 481, dtype=torch.complex64)
        self.assertIs(post_filter(y, y * 2, 0.0), y)


if __name__ == "__main__":
    unittest.main()
