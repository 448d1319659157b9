"""Mixtures as the core's networks see them: the frames its silence gate skips are taken out."""
import math
import os
import sys
import unittest

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import data  # noqa: E402

HOP = 480
HOLD = data.GATE_HOLD_FRAMES


def frames(*runs):
    """A signal of whole frames: each run is (frames, level in dBFS or None for digital silence); a distinct
    tone per run, so that every kept frame can be told apart from the others."""
    out, rng = [], np.random.default_rng(0)
    for n, level in runs:
        if level is None:
            out.append(np.zeros(n * HOP, np.float32))
        else:
            out.append((10 ** (level / 20) * rng.standard_normal(n * HOP)).astype(np.float32))
    return np.concatenate(out)


class CoreView(unittest.TestCase):
    def test_skipped_frames_are_taken_out(self):
        cases = [  # (name, runs, indices of the frames the core's networks see, in order)
            ("fresh start in a long silence: the hold runs, the rest is skipped", [(HOLD + 14, None), (20, -40)],
             list(range(HOLD)) + list(range(HOLD + 14, HOLD + 34))),
            ("fresh start in a short silence runs through", [(HOLD - 6, None), (20, -40)], list(range(HOLD + 14))),
            ("short pause runs through", [(10, -40), (HOLD - 6, None), (10, -40)], list(range(20 + HOLD))),
            ("long pause: the hold runs, the rest is skipped", [(10, -40), (HOLD + 14, None), (10, -40)],
             list(range(10 + HOLD)) + list(range(24 + HOLD, 34 + HOLD))),
            ("a take's end keeps its length", [(10, -40), (HOLD + 30, None)], list(range(10 + HOLD))),
            ("hiss far below speech is no silence", [(30, -95), (10, -40)], list(range(40))),
        ]
        for name, runs, seen in cases:
            with self.subTest(name):
                x = frames(*runs)
                clean, noise = 0.5 * x, 0.25 * x
                v, c, n = data.core_view(x, clean, noise)
                self.assertEqual(len(v), len(x))
                want = np.concatenate([x[i * HOP:(i + 1) * HOP] for i in seen])
                np.testing.assert_array_equal(v[:len(want)], want)
                self.assertFalse(np.any(v[len(want):]))                 # silence fills the length back up
                np.testing.assert_array_equal(c, 0.5 * v)               # the targets move with the input
                np.testing.assert_array_equal(n, 0.25 * v)


class OnsetFrames(unittest.TestCase):
    def test_the_first_frames_of_sound_after_silence(self):
        span = 5
        cases = [  # (name, runs, indices of the frames marked)
            ("a row that starts with sound", [(20, -40)], list(range(5))),
            ("sound after digital silence", [(8, None), (20, -40)], list(range(8, 13))),
            ("two onsets, the second after a pause", [(10, -40), (3, None), (10, -40)],
             list(range(5)) + list(range(13, 18))),
            ("a short burst ends its span early", [(2, None), (3, -40), (10, None)], [2, 3, 4]),
            ("hiss far below speech is sound", [(10, -95), (10, -40)], list(range(5))),
            ("silence alone has no onset", [(10, None)], []),
        ]
        for name, runs, marked in cases:
            with self.subTest(name):
                got = data.onset_frames(frames(*runs), span)
                self.assertEqual(list(np.flatnonzero(got)), marked)
        # only sound after digital silence: a row's own start is left out
        for runs, marked in (([(20, -40)], []), ([(10, -40), (3, None), (10, -40)], list(range(13, 18))),
                             ([(8, None), (20, -40)], list(range(8, 13)))):
            with self.subTest(from_start=False, runs=runs):
                got = data.onset_frames(frames(*runs), span, from_start=False)
                self.assertEqual(list(np.flatnonzero(got)), marked)
        # only sound after a pause that follows sound: a first sound after digital silence is left out too
        for runs, marked in (([(8, None), (20, -40)], []), ([(10, -40), (3, None), (10, -40)], list(range(13, 18))),
                             ([(4, None), (6, -40), (3, None), (10, -40)], list(range(13, 18)))):
            with self.subTest(pauses_only=True, runs=runs):
                got = data.onset_frames(frames(*runs), span, from_start=False, pauses_only=True)
                self.assertEqual(list(np.flatnonzero(got)), marked)


class RowSnr(unittest.TestCase):
    def test_speech_alone_noise_alone_and_a_mixture(self):
        x = np.sin(np.arange(4800) * 0.1).astype(np.float32)
        cases = [  # (name, clean, noise, dB)
            ("speech alone", x, np.zeros_like(x), math.inf),
            ("noise alone", np.zeros_like(x), x, -math.inf),
            ("speech 20 dB above its noise", x, 0.1 * x, 20.0),
            ("digital silence counts as speech alone", np.zeros_like(x), np.zeros_like(x), math.inf),
        ]
        for name, clean, noise, want in cases:
            with self.subTest(name):
                self.assertAlmostEqual(data.row_snr_db(clean, noise), want, places=4)


if __name__ == "__main__":
    unittest.main()
