"""Whispered and breathy speech made from voiced speech: the words' envelope stays, the voicing goes."""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import data  # noqa: E402
from test_metrics import speech_like  # noqa: E402

SR = data.SR


def periodicity(x, sr=data.SR):
    """Median over 40 ms frames of the normalised autocorrelation peak at lags of 2.5 ... 12 ms."""
    frames = x[:len(x) // 1920 * 1920].reshape(-1, 1920)
    frames = frames[np.mean(frames ** 2, 1) > 0.01 * np.mean(x ** 2)]
    peaks = []
    for f in frames - frames.mean(1, keepdims=True):
        ac = np.correlate(f, f, "full")[len(f) - 1:]
        peaks.append(ac[120:576].max() / ac[0])
    return float(np.median(peaks))


class Whisper(unittest.TestCase):
    def test_keeps_the_envelope_and_removes_the_voicing(self):
        voice = (0.05 * speech_like(2.0)).astype(np.float32)
        voice[SR // 2:SR] = 0.0                                    # a pause stays a pause
        for seed in range(4):                                      # both the whispered and the breathy form
            out = data._whisper(np.random.default_rng(seed), voice)
            self.assertEqual(out.shape, voice.shape)
            self.assertTrue(np.all(np.isfinite(out)))
            seg = lambda x: np.sum(np.square(x[:len(x) // 4800 * 4800], dtype=np.float64).reshape(-1, 4800), 1)
            level_in, level_out = seg(voice), seg(out)
            loud = level_in > 0.1 * level_in.max()
            self.assertLess(np.max(np.abs(10 * np.log10(level_out[loud] / level_in[loud]))), 3.0)
            self.assertLess(np.max(np.abs(out[SR // 2 + 960:SR - 960])), 1e-6)
            self.assertLess(periodicity(out), 0.5 * periodicity(voice))


if __name__ == "__main__":
    unittest.main()
