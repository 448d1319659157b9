"""The learning-rate schedule: warm-up, then constant or a cosine decay between two steps."""
import os
import sys
import types
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from train import learning_rate  # noqa: E402


class Schedule(unittest.TestCase):
    def test_rates(self):
        flat = types.SimpleNamespace(lr=1e-3, warmup=100, decay_from=0, decay_until=0, lr_min=1e-5)
        decay = types.SimpleNamespace(lr=1e-3, warmup=100, decay_from=1000, decay_until=2000, lr_min=1e-4)
        for args, step, want in ((flat, 0, 1e-5), (flat, 49, 5e-4), (flat, 99, 1e-3), (flat, 50000, 1e-3),
                                 (decay, 999, 1e-3), (decay, 1000, 1e-3), (decay, 1500, 5.5e-4),
                                 (decay, 2000, 1e-4), (decay, 9000, 1e-4)):
            with self.subTest(step=step, decay=args is decay):
                self.assertAlmostEqual(learning_rate(step, args), want, places=12)

    def test_warm_up_again_after_a_restart_with_fresh_moments(self):
        flat = types.SimpleNamespace(lr=1e-3, warmup=100, decay_from=0, decay_until=0, lr_min=1e-5)
        for step, want in ((5000, 1e-5), (5049, 5e-4), (5099, 1e-3), (9000, 1e-3)):
            with self.subTest(step=step):
                self.assertAlmostEqual(learning_rate(step, flat, warm_from=5000), want, places=12)


if __name__ == "__main__":
    unittest.main()
