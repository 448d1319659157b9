"""The evaluation measures on signals whose scores are known."""
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from metrics import segment_losses, si_sdr, stoi, tail_loss  # noqa: E402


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


    def test_segment_losses_count_the_voice_and_not_the_rumble_in_its_pauses(self):
        # 1 s of voice, then 0.5 s of 20 Hz rumble 10 dB below it (a pause in a recording with a floor shake).
        fs, rng = 48000, np.random.default_rng(3)
        voice = speech_like(1.0) * 0.05
        voice[:4800] = 0.05 * np.sin(2 * np.pi * 440 * np.arange(4800) / fs)   # a held vowel to start
        t = np.arange(fs // 2) / fs
        rumble = 0.05 * 10 ** (-10 / 20) * np.sin(2 * np.pi * 20 * t) * np.sqrt(2) * np.std(voice) / 0.05
        hiss = rng.standard_normal(4800)
        sibilant = np.fft.irfft(np.fft.rfft(hiss) * ((np.fft.rfftfreq(4800, 1 / fs) > 3000)))
        sibilant *= np.std(voice) / np.std(sibilant)
        ref = np.concatenate([voice, sibilant, rumble])
        sib = slice(len(voice), len(voice) + 4800)
        no_rumble = np.concatenate([voice, sibilant, 0 * rumble])
        no_sibilant = ref.copy()
        no_sibilant[sib] *= 0.01
        no_syllable = ref.copy()
        no_syllable[:4800] *= 0.1
        cases = [("rumble removed", no_rumble, 0.0, 0.0), ("sibilant removed", no_sibilant, 39.0, 41.0),
                 ("first segment 20 dB down", no_syllable, 19.0, 21.0), ("untouched", ref, 0.0, 0.0)]
        voiced = len(segment_losses(no_rumble, no_rumble))   # the rumble's segments must not add to these
        self.assertGreaterEqual(voiced, 8)
        for name, est, lo, hi in cases:
            lost = segment_losses(est, ref)
            self.assertEqual(len(lost), voiced, name)
            self.assertTrue(lo - 1e-6 <= np.max(lost) <= hi + 1e-6, (name, np.max(lost)))

    def test_tail_loss_only_where_the_voice_reaches_the_end(self):
        voice = speech_like(1.0)
        voice[-2400:] = np.sin(2 * np.pi * 440 * np.arange(2400) / 48000)
        self.assertAlmostEqual(tail_loss(voice * 0.5, voice, len(voice)), 20 * np.log10(2), places=6)
        cut = voice.copy()
        cut[-2400:] = 0.0
        self.assertGreater(tail_loss(cut, voice, len(voice)), 100.0)
        rumble_end = voice.copy()
        rumble_end[-2400:] = np.sin(2 * np.pi * 20 * np.arange(2400) / 48000)
        self.assertIsNone(tail_loss(cut, rumble_end, len(voice)))


if __name__ == "__main__":
    unittest.main()
