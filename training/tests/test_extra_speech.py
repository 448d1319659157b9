"""Speech and noise from the Debian packages: which recordings qualify as targets, and how mixtures use them."""
import os
import sys
import types
import unittest

import numpy as np
from scipy import signal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import data  # noqa: E402
from fetch_speech import quiet_pauses  # noqa: E402

SR = data.SR


def syllables(seconds, pauses=True, seed=0):
    """Noise bursts at a syllable rate; with pauses, the bursts are separated by digital silence."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(SR * seconds)) / SR
    env = np.maximum(0, np.sin(2 * np.pi * 3 * t)) if pauses else 1 + 0.5 * np.sin(2 * np.pi * 3 * t)
    return (rng.standard_normal(len(t)) * env * 0.1).astype(np.float32)


def tone(seconds, hz=1000.0):
    return (0.1 * np.sin(2 * np.pi * hz * np.arange(int(SR * seconds)) / SR)).astype(np.float32)


class Selection(unittest.TestCase):
    def test_quiet_pauses(self):
        noise = np.random.default_rng(9).standard_normal(SR * 2).astype(np.float32)
        cases = [
            ("clean with pauses", syllables(2.0), True),
            ("noise floor 60 dB down", syllables(2.0) + 1e-4 * noise, True),
            ("noise floor 30 dB down", syllables(2.0) + 3e-3 * noise, False),
            ("no pauses", syllables(2.0, pauses=False), False),
            ("too short", syllables(0.3), False),
        ]
        for name, x, expected in cases:
            with self.subTest(name):
                self.assertEqual(quiet_pauses(x, SR), expected)


class Mixing(unittest.TestCase):
    def corpus(self):
        low = signal.resample_poly(syllables(3.0, seed=1), 147, 320)           # to 22.05 kHz ...
        low = signal.resample_poly(low, 320, 147).astype(np.float32)           # ... and back: no band above 11 kHz
        noise = np.random.default_rng(2).standard_normal(SR * 4).astype(np.float32)
        return types.SimpleNamespace(speech=[(syllables(3.0), SR, np.float32(1))],
                                     extra_speech=[(low, 22050, np.float32(1))], noise=[(noise, SR)],
                                     extra_noise=[(tone(4.0), SR)])

    def high_band_db(self, extra_share):
        noisy, clean, noise = data.make_mixture(np.random.default_rng(0), self.corpus(), SR * 2, snr_db=5,
                                                kind="mix", augment=False, extra_share=extra_share)
        f, p = signal.welch(noisy, SR, nperseg=1024)
        return 10 * np.log10(p[f > 14000].sum() / p.sum())

    def test_speed_changes_report_the_band_they_leave(self):
        corpus = self.corpus()
        rates = {22050 * d // u for u, d in data.SPEEDS}
        rng = np.random.default_rng(4)
        for _ in range(6):
            x, rate = data._speech_stretch(rng, corpus, SR * 2, extra_share=1.0, speed_share=1.0)
            self.assertIn(rate, rates)
            f, p = signal.welch(x, SR, nperseg=1024)
            edge = rate / 2 * 1.2               # the source itself rolls off over about a tenth of its band
            self.assertLess(p[f > edge].sum() / p.sum(), 1e-4, rate)
            self.assertGreater(p[(f > rate / 2 * 0.8) & (f < rate / 2 * 0.9)].sum() / p.sum(), 1e-3, rate)

    def test_extra_speech_band_limits_the_whole_mixture(self):
        self.assertLess(self.high_band_db(1.0), -40)
        self.assertGreater(self.high_band_db(0.0), -10)     # the white noise keeps its high band otherwise

    def test_extra_noise_is_drawn_in_its_share(self):
        def tone_share(share):
            _, _, noise = data.make_mixture(np.random.default_rng(3), self.corpus(), SR * 2, kind="noise",
                                            augment=False, extra_noise_share=share)
            f, p = signal.welch(noise, SR, nperseg=4096)
            return p[abs(f - 1000) < 30].sum() / p.sum()
        self.assertGreater(tone_share(1.0), 0.5)     # the tone, alone or with one white noise
        self.assertLess(tone_share(0.0), 0.01)

    def test_multi_speaker_voices_are_drawn_in_their_share(self):
        def tone_share(corpus, share, seed):
            x, _ = data._speech_stretch(np.random.default_rng(seed), corpus, SR * 2, multi_share=share)
            f, p = signal.welch(x, SR, nperseg=4096)
            return p[abs(f - 1000) < 30].sum() / (p.sum() + 1e-30)

        with_multi = self.corpus()
        with_multi.multi = [(tone(3.0), SR, np.float32(1))]
        cases = [("share 1", with_multi, 1.0, True), ("share 0", with_multi, 0.0, False),
                 ("no multi-speaker pool", self.corpus(), 1.0, False)]
        for name, corpus, share, tonal in cases:
            with self.subTest(name):
                for seed in range(4):
                    self.assertEqual(tone_share(corpus, share, seed) > 0.5, tonal, seed)
        # a share of 0 leaves the draws exactly as they were before the pool existed
        a, _ = data._speech_stretch(np.random.default_rng(7), with_multi, SR * 2, speed_share=0.5)
        b, _ = data._speech_stretch(np.random.default_rng(7), self.corpus(), SR * 2, speed_share=0.5)
        np.testing.assert_array_equal(a, b)

    def augmented(self, seed=5, kind="mix", **shares):
        """An augmented two-second mixture drawn with the given shares (make_mixture's keywords)."""
        return data.make_mixture(np.random.default_rng(seed), self.corpus(), SR * 2, kind=kind, augment=True,
                                 **shares)

    def test_a_cut_take_starts_or_ends_in_digital_silence_and_an_uncut_one_draws_as_before(self):
        def mix(cut_share, seed=5, kind="mix"):
            return self.augmented(seed, kind, cut_share=cut_share)
        sides = set()
        for kind in ("mix", "noise"):
            for seed in range(6):
                noisy, clean, noise = mix(1.0, seed, kind)
                sound = np.flatnonzero(noisy != 0)
                first, end = sound[0], sound[-1] + 1
                self.assertTrue(first == 0 or end == SR * 2, (kind, seed))   # silence on one side only
                if first == 0:
                    sides.add("end")
                    self.assertTrue(SR // 2 <= end < SR * 2 - 480, end)
                    silent = slice(end, None)
                else:
                    sides.add("start")
                    self.assertLess(first, 480 * (data.GATE_HOLD_FRAMES + 4))  # up to a little past the hold
                    silent = slice(0, first)
                for x in (noisy, clean, noise):
                    self.assertFalse(np.any(x[silent]), (kind, seed))
        self.assertEqual(sides, {"start", "end"})
        for a, b in zip(mix(0.0), self.augmented()):
            np.testing.assert_array_equal(a, b)

    def test_a_gated_pause_lies_inside_the_take_and_the_sound_comes_back(self):
        def mix(gap_share, seed=5, kind="mix"):
            return self.augmented(seed, kind, gap_share=gap_share)
        phases = set()
        for kind in ("mix", "noise"):
            for seed in range(6):
                noisy, clean, noise = mix(1.0, seed, kind)
                silent = np.flatnonzero(noisy == 0)
                start, end = silent[0], silent[-1] + 1
                self.assertEqual(len(silent), end - start, (kind, seed))   # one pause, nothing else silent
                self.assertTrue(SR // 4 <= start < SR and SR // 10 <= end - start <= SR * 8 // 10, (start, end))
                self.assertLessEqual(end, SR * 2 - SR // 4)                 # sound again after it
                for x in (clean, noise):
                    self.assertFalse(np.any(x[start:end]), (kind, seed))
                phases.add(end % 480 != 0)
        self.assertIn(True, phases)                                         # sound returns mid-frame
        for a, b in zip(mix(0.0), self.augmented()):
            np.testing.assert_array_equal(a, b)

    def test_hiss_is_stationary_with_a_slope_in_range(self):
        for seed in range(5):
            x = data._hiss(np.random.default_rng(seed), SR * 2)
            self.assertAlmostEqual(float(np.sqrt(np.mean(x ** 2))), 1.0, places=4)
            seg = 10 * np.log10(np.mean(x.reshape(-1, SR // 4) ** 2, axis=1))   # quarter seconds
            self.assertLess(np.ptp(seg), 1.5, seed)                   # the same level all along
            p = np.abs(np.fft.rfft(x)) ** 2
            f = np.fft.rfftfreq(len(x), 1 / SR)
            octave = lambda lo: 10 * np.log10(p[(f >= lo) & (f < 2 * lo)].mean())
            slope = (octave(4000) - octave(500)) / 3                  # dB per octave over three octaves
            self.assertTrue(-6.5 < slope < 2.5, (seed, slope))


if __name__ == "__main__":
    unittest.main()
