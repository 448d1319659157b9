"""The evaluation measures on signals whose scores are known."""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from metrics import si_sdr, stoi  # noqa: E402


def speech_like(seconds=2.0, seed=0):
    """Harmonic tone with a syllable-rate envelope: enough modulation for the intelligibility measure."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(48000 * seconds)) / 48000
    f0 = 120 + 30 * np.sin(2 * np.pi * 0.7 * t)
    phase = 2 * np.pi * np.cumsum(f0) / 48000
    env = np.maximum(0, np.sin(2 * np.pi * 4 * t + rng.uniform(0, 6))) ** 2
    return sum(np.sin(k * phase) / k for k in range(1, 30)) * env


class Measures(unittest.TestCase):
    def test_si_sdr_of_known_mixtures(self):
        s = speech_like()
        n = np.random.default_rng(1).standard_normal(len(s))
        n -= s * np.dot(n, s) / np.dot(s, s)                 # orthogonal to s: SI-SDR is exactly the SNR
        for snr in (-5.0, 0.0, 12.0):
            noise = n * np.sqrt(np.sum(s ** 2) / np.sum(n ** 2)) * 10 ** (-snr / 20)
            self.assertAlmostEqual(si_sdr(s + noise, s), snr, places=2)
        self.assertAlmostEqual(si_sdr(0.3 * s + noise, s), si_sdr(s + noise / 0.3, s), places=6)

    def test_stoi_is_one_for_the_clean_signal_and_falls_with_noise(self):
        s = speech_like()
        self.assertAlmostEqual(stoi(s, s), 1.0, places=6)
        self.assertAlmostEqual(stoi(s, 0.1 * s), 1.0, places=6)     # level does not matter
        rng = np.random.default_rng(2)
        scores = []
        for snr in (20, 5, -10):
            n = rng.standard_normal(len(s)) * np.sqrt(np.mean(s ** 2)) * 10 ** (-snr / 20)
            scores.append(stoi(s, s + n))
        self.assertTrue(1.0 > scores[0] > scores[1] > scores[2] > 0.0, scores)

    def test_stoi_rejects_too_short_input(self):
        s = speech_like(0.2)
        with self.assertRaises(ValueError):
            stoi(s, s)


if __name__ == "__main__":
    unittest.main()
