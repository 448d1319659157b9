"""The time-domain SI-SDR loss and the intelligibility term against the evaluation's own measures; the noise-alone
level term."""
import math
import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from dsp import TorchDsp  # noqa: E402
from losses import (gap_frames, keep_loss, mixture_si_sdr_loss, residual_loss, si_sdr_loss, stoi_loss,  # noqa: E402
                    third_octave_bands)
from metrics import si_sdr, stoi  # noqa: E402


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

    def test_a_limit_saturates_only_the_rows_past_it(self):
        rng = np.random.default_rng(5)
        ref = torch.from_numpy(rng.standard_normal((1, 4800)) * 0.1)
        noise = torch.from_numpy(rng.standard_normal((1, 4800)) * 0.1)
        cases = [  # (name, SI-SDR of the row in dB, limit, the loss's SI-SDR within 0.1 dB)
            ("far past the limit", 80.0, 40.0, 40.0),
            ("at the limit: the floor and the error add", 40.0, 40.0, 40.0 - 10 * np.log10(2)),
            ("well below the limit: as without one", 10.0, 40.0, 10.0),
            ("no limit", 80.0, float("inf"), 80.0),
        ]
        for name, db, limit, want in cases:
            with self.subTest(name):
                est = (ref + noise * 10 ** (-db / 20)).clone().requires_grad_(True)
                loss = si_sdr_loss(est, ref, max_db=limit)
                self.assertAlmostEqual(-loss.item(), want, delta=0.1)
                loss.backward()
                self.assertTrue(torch.isfinite(est.grad).all())

    def test_the_mixture_term_pulls_only_on_rows_with_noise(self):
        rng = np.random.default_rng(7)
        ref = torch.from_numpy(rng.standard_normal((3, 4800)) * 0.1)
        err = torch.from_numpy(rng.standard_normal((3, 4800)) * 0.1)
        est = (ref + err * torch.tensor([[1e-3], [0.3], [0.1]], dtype=torch.float64)).requires_grad_(True)
        snr = torch.tensor([math.inf, 10.0, 25.0])  # speech alone, a mixture, a mixture above the limit
        loss = mixture_si_sdr_loss(est, ref, snr, max_snr_db=20.0)
        loss.backward()
        # the 30 dB saturation floor lowers a 10 dB row by 0.04 dB
        self.assertAlmostEqual(loss.item(), -si_sdr(est[1].detach().numpy(), ref[1].numpy()), delta=0.1)
        self.assertEqual([bool(est.grad[k].abs().sum() > 0) for k in range(3)], [False, True, False])
        none = mixture_si_sdr_loss(est, ref, torch.tensor([math.inf] * 3))
        self.assertEqual(none.item(), 0.0)


class ResidualLoss(unittest.TestCase):
    def test_level_above_the_target_on_rows_without_speech_only(self):
        torch.manual_seed(1)
        noisy = torch.randn(4, 10, 9, dtype=torch.complex64)
        ref = torch.zeros_like(noisy)
        ref[0] = noisy[0]                                      # a row with speech: the spectral terms' business
        # noise-alone rows left at -30, -40 and -60 dB of the input
        est = noisy * torch.tensor([1.0, 10 ** (-30 / 20), 10 ** (-40 / 20), 10 ** (-60 / 20)])[:, None, None]
        got = residual_loss(est, noisy, ref, target_db=-45.0)
        self.assertAlmostEqual(got.item(), (15.0 + 5.0 + 0.0) / 3, places=3)

    def test_a_row_taken_to_exact_silence_has_a_finite_gradient(self):
        noisy = torch.ones(1, 4, 3, dtype=torch.complex64)
        est = torch.zeros(1, 4, 3, dtype=torch.complex64, requires_grad=True)
        loss = residual_loss(est, noisy, torch.zeros_like(noisy))
        loss.backward()
        self.assertEqual(loss.item(), 0.0)                    # -90 dB, below the target
        self.assertTrue(torch.isfinite(est.grad).all())

    def test_silent_input_or_speech_everywhere_gives_zero_and_a_finite_gradient(self):
        for noisy, ref in ((torch.zeros(2, 5, 3, dtype=torch.complex64), torch.zeros(2, 5, 3, dtype=torch.complex64)),
                           (torch.ones(2, 5, 3, dtype=torch.complex64), torch.ones(2, 5, 3, dtype=torch.complex64))):
            with self.subTest(silent_input=not bool(noisy.abs().sum())):
                est = torch.zeros(2, 5, 3, dtype=torch.complex64, requires_grad=True)
                loss = residual_loss(est, noisy, ref)
                loss.backward()
                self.assertEqual(loss.item(), 0.0)
                self.assertTrue(torch.isfinite(est.grad).all())

    def test_only_steady_rows_count_when_asked(self):
        # noise-alone rows, all left at -30 dB of the input: a steady hiss with a steep slope, the same hiss
        # after digital silence, and a hiss that comes and goes by 12 dB four times a second (as babble does)
        torch.manual_seed(2)
        t, f = 200, 64
        slope = 10 ** (-torch.arange(f) / 8.0)                     # 80 dB from the first bin to the last
        hiss = torch.randn(3, t, f, dtype=torch.complex64) * slope
        hiss[1, :80] = 0.0
        hiss[2] *= 10 ** (6 * torch.sign(torch.sin(torch.arange(t) * 2 * torch.pi / 25)) / 20)[:, None]
        est = hiss * 10 ** (-30 / 20)
        ref = torch.zeros_like(hiss)
        for stationary_db, want in ((None, 15.0), (1.5, 15.0), (1e-3, 0.0)):
            with self.subTest(stationary_db=stationary_db):
                got = residual_loss(est, hiss, ref, target_db=-45.0, stationary_db=stationary_db)
                self.assertAlmostEqual(got.item(), want, places=3)
        # the modulated row alone: left out at 1.5 dB, counted without the gate
        for stationary_db, want in ((None, 15.0), (1.5, 0.0)):
            with self.subTest(modulated=True, stationary_db=stationary_db):
                got = residual_loss(est[2:], hiss[2:], ref[2:], target_db=-45.0, stationary_db=stationary_db)
                self.assertAlmostEqual(got.item(), want, places=3)
        # the other side of the gate: only the modulated row counts, against its own target
        for rows, target_db, want in ((slice(None), -45.0, 15.0), (slice(None), -35.0, 5.0), (slice(0, 2), -45.0, 0.0)):
            with self.subTest(unsteady=True, rows=rows, target_db=target_db):
                got = residual_loss(est[rows], hiss[rows], ref[rows], target_db=target_db, stationary_db=1.5,
                                    unsteady=True)
                self.assertAlmostEqual(got.item(), want, places=3)

    def test_frames_measure_only_their_own_stretch(self):
        # noise alone after digital silence: passed at -10 dB for its first 20 frames, -80 dB after; whole rows
        # hide the leak under the quiet rest, the frames after the silence do not
        torch.manual_seed(3)
        t, f = 200, 16
        noisy = torch.randn(3, t, f, dtype=torch.complex64)
        noisy[:, :40] = 0.0
        gain = torch.full((t,), 10 ** (-80 / 20))
        gain[40:60] = 10 ** (-10 / 20)
        est = noisy * gain[None, :, None]
        ref = torch.zeros_like(noisy)
        ref[2] = noisy[2]                                      # speech: not a noise-alone row, whatever the frames
        mask = torch.zeros(3, t)
        mask[:2, 40:60] = 1.0                                  # row 1 measured where the leak is, row 0 too
        mask[1, 60:140] = 1.0                                  # ...and over 80 quiet frames more
        mask[2, 40:60] = 1.0
        got = residual_loss(est, noisy, ref, target_db=-35.0, frames=mask)
        row1 = 10 * math.log10((20 * 0.1 + 80 * 1e-8) / 100)    # 20 leaking frames of 100
        self.assertAlmostEqual(got.item(), (25.0 + row1 + 35.0) / 2, places=2)
        whole = residual_loss(est[:2], noisy[:2], ref[:2], target_db=-35.0)
        self.assertLess(whole.item(), got.item())
        empty = residual_loss(est, noisy, ref, target_db=-35.0, frames=torch.zeros(3, t))
        self.assertEqual(empty.item(), 0.0)


class NoiseBetweenWords(unittest.TestCase):
    def test_gap_frames_are_where_the_voice_lies_far_under_the_noise(self):
        noise = torch.ones(1, 8, 4, dtype=torch.complex64)
        clean = torch.zeros(1, 8, 4, dtype=torch.complex64)
        # per frame, the voice's level against the noise's: word, word, fading, faint, pause, pause, word, word
        for t, db in enumerate((0, 5, -5, -20, None, None, -9, 10)):
            if db is not None:
                clean[0, t] = 10 ** (db / 20)
        torch.testing.assert_close(gap_frames(clean, noise, 10.0)[0], torch.tensor([0., 0, 0, 1, 1, 1, 0, 0]))
        self.assertEqual(gap_frames(clean, torch.zeros_like(noise), 10.0).sum().item(), 0.0)   # no noise, no gap

    def test_rows_measure_the_error_over_their_gaps(self):
        # a mixture: noise everywhere, speech in the first half; the output keeps the speech whole and leaves the
        # noise at -20 dB in the second half (the gaps) and whole in the first (under the voice: not measured)
        torch.manual_seed(4)
        noise = torch.randn(2, 20, 8, dtype=torch.complex64)
        clean = torch.zeros_like(noise)
        clean[:, :10] = 10 * torch.randn(2, 10, 8, dtype=torch.complex64)
        noisy = clean + noise
        gain = torch.ones(20)
        gain[10:] = 0.1
        est = clean + noise * gain[None, :, None]
        frames = gap_frames(clean, noise, 10.0)
        got = residual_loss(est - clean, noisy, clean, target_db=-35.0, frames=frames,
                            rows=torch.tensor([True, False]))
        self.assertAlmostEqual(got.item(), 15.0, places=3)       # -20 dB against a target of -35
        # without rows= the speech rows would not count at all
        self.assertEqual(residual_loss(est - clean, noisy, clean, target_db=-35.0, frames=frames).item(), 0.0)


def _voice(seconds=2.0, sr=48000, seed=0):
    """A voiced buzz (140 Hz, falling harmonics) in syllables of 4 Hz with short pauses: enough of a voice for the
    intelligibility measure, which looks at the band envelopes over a few syllables."""
    rng = np.random.default_rng(seed)
    t = np.arange(int(seconds * sr)) / sr
    buzz = sum(np.sin(2 * np.pi * 140 * h * t + rng.uniform(0, 6.3)) / h for h in range(1, 30))
    syllables = np.clip(np.sin(2 * np.pi * 4 * t + rng.uniform(0, 6.3)), 0, None) ** 2
    return 0.05 * buzz * syllables * (1 + 0.5 * np.sin(2 * np.pi * 0.7 * t))


class IntelligibilityTerm(unittest.TestCase):
    def test_follows_the_measure(self):
        # the same voice under three distortions: a little noise, more noise, and the quieter half of every
        # syllable pressed down; the term must rank them as the measure does and lie near it
        dsp = TorchDsp()
        rng = np.random.default_rng(1)
        clean = _voice()
        pressed = clean * np.where(np.abs(clean) < 0.3 * np.abs(clean).max(), 0.2, 1.0)
        cases = [clean + 0.002 * rng.standard_normal(clean.size), clean + 0.02 * rng.standard_normal(clean.size),
                 pressed]
        S = dsp.stft(torch.from_numpy(clean).float()[None])
        bands = third_octave_bands(S.shape[-1])
        got, want = [], []
        for y in cases:
            Y = dsp.stft(torch.from_numpy(y).float()[None])
            got.append(1.0 - stoi_loss(Y, S, bands).item())
            want.append(stoi(clean, y))
        self.assertEqual(np.argsort(got).tolist(), np.argsort(want).tolist())
        np.testing.assert_allclose(got, want, atol=0.06)
        self.assertAlmostEqual(stoi_loss(S, S, bands).item(), 0.0, places=4)

    def test_rows_without_speech_are_left_out_and_silence_has_a_finite_gradient(self):
        dsp = TorchDsp()
        clean = torch.from_numpy(_voice(1.0)).float()
        ref = dsp.stft(torch.stack([clean, torch.zeros_like(clean)]))
        est = torch.zeros_like(ref).requires_grad_(True)       # everything removed
        bands = third_octave_bands(ref.shape[-1])
        loss = stoi_loss(est, ref, bands)
        loss.backward()
        self.assertTrue(torch.isfinite(est.grad).all())
        alone = stoi_loss(est[:1].detach(), ref[:1], bands)       # the silent row adds nothing
        self.assertAlmostEqual(loss.item(), alone.item(), places=6)
        self.assertEqual(stoi_loss(est[1:].detach(), ref[1:], bands).item(), 0.0)



class LevelLostTerm(unittest.TestCase):
    """keep_loss on spectra of two 100 ms segments: a loud one and one 20 dB under it."""

    def setUp(self):
        g = torch.Generator().manual_seed(3)
        ref = torch.randn(1, 20, 961, 2, generator=g)
        ref[:, 10:] *= 0.1
        self.ref = torch.view_as_complex(ref)

    def test_the_level_lost_beyond_the_margin_at_any_level(self):
        down6 = 10 ** (-6 / 20)
        quiet_removed = self.ref.clone()
        quiet_removed[:, 10:] *= 10 ** (-10 / 20)
        cases = [  # (est, expected dB: the mean over the two segments of the loss beyond 1 dB)
            (self.ref, 0.0),
            (self.ref * 2.0, 0.0),                                   # louder than the voice costs nothing here
            (self.ref * down6, 5.0),
            (quiet_removed, 4.5),                                    # the quiet segment counts as the loud one
        ]
        for est, want in cases:
            for scale in (1.0, 1e-3):                                # -60 dB: the same pull
                got = keep_loss(est * scale, self.ref * scale).item()
                self.assertAlmostEqual(got, want, places=3, msg=(want, scale))

    def test_segments_under_the_floor_rows_left_out_and_silence(self):
        ref = self.ref.clone()
        ref[:, 10:] *= 0.01                                          # now 60 dB under: not voice
        est = ref.clone()
        est[:, 10:] = 0
        self.assertAlmostEqual(keep_loss(est, ref).item(), 0.0, places=6)
        both = torch.cat([self.ref, self.ref])
        est = torch.cat([self.ref, self.ref * 0.1])                  # the second row loses 20 dB
        self.assertAlmostEqual(keep_loss(est, both, torch.tensor([True, False])).item(), 0.0, places=6)
        self.assertAlmostEqual(keep_loss(est, both, torch.tensor([False, True])).item(), 19.0, places=3)
        first = torch.zeros(2, 20)
        first[1, 9] = 1                                              # a frame of the second row's first segment
        self.assertAlmostEqual(keep_loss(est, both, None, first).item(), 19.0, places=3)
        est[1, :10] = both[1, :10]
        self.assertAlmostEqual(keep_loss(est, both, None, first).item(), 0.0, places=6)
        silent = torch.cat([self.ref, torch.zeros_like(self.ref)])
        est = torch.zeros_like(silent).requires_grad_(True)         # everything removed, and a silent row
        loss = keep_loss(est, silent)
        loss.backward()
        self.assertTrue(torch.isfinite(est.grad).all())
        self.assertAlmostEqual(loss.item(), 89.0, places=3)              # all of it: 90 dB, the term's cap
        self.assertEqual(keep_loss(est[1:].detach(), silent[1:]).item(), 0.0)


if __name__ == "__main__":
    unittest.main()
