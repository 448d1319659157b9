"""The Python mirror of the core's signal processing against values worked out independently.

Run: /usr/bin/python3 -m unittest discover -s training/tests
"""
import math
import os
import sys
import unittest

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import dsp  # noqa: E402
from model import NetConfig, Sorvanto  # noqa: E402
from pipeline import FramePipeline, post_filter  # noqa: E402

# Band widths of the 32-band layout at 48 kHz / 960 points, written out by hand.
ERB_WIDTHS = [2] * 13 + [5, 5, 7, 7, 8, 10, 12, 13, 15, 18, 20, 24, 28, 31, 37, 42, 50, 56, 67]


def reference_features(x, alpha=0.99):
    """Straightforward double-precision features: explicit DFT, hand-written layout, plain recursions."""
    n = np.arange(960)
    win = np.sin(np.pi / 2 * np.sin(np.pi * (n + 0.5) / 960) ** 2)
    dft = np.exp(-2j * np.pi * np.outer(np.arange(481), n) / 960)
    prev = np.zeros(480)
    mean_state = np.array([-60 - i * 30 / 31 for i in range(32)])
    unit_state = np.array([0.001 - i * 0.0009 / 95 for i in range(96)])
    erb_out, spec_out = [], []
    for t in range(len(x) // 480):
        cur = x[t * 480:(t + 1) * 480]
        X = dft @ (np.concatenate([prev, cur]) * win) / 960
        prev = cur
        edges = np.cumsum([0] + ERB_WIDTHS)
        e = np.array([np.mean(np.abs(X[a:b]) ** 2) for a, b in zip(edges[:-1], edges[1:])])
        db = 10 * np.log10(e + 1e-10)
        mean_state = mean_state * alpha + db * (1 - alpha)
        erb_out.append((db - mean_state) / 40)
        unit_state = unit_state * alpha + np.abs(X[:96]) * (1 - alpha)
        spec_out.append(X[:96] / np.sqrt(unit_state))
    return np.array(erb_out), np.array(spec_out)


def test_signal(seconds=0.5, seed=0):
    rng = np.random.default_rng(seed)
    t = np.arange(int(48000 * seconds)) / 48000
    x = 0.1 * np.sin(2 * np.pi * 440 * t) + 0.03 * np.sin(2 * np.pi * 3100 * t) + 0.01 * rng.standard_normal(len(t))
    return x.astype(np.float32)


class LayoutAndConstants(unittest.TestCase):
    def test_erb_layout_is_the_listed_one(self):
        self.assertEqual(list(dsp.erb_layout()), ERB_WIDTHS)
        self.assertEqual(sum(ERB_WIDTHS), 481)

    def test_constants(self):
        self.assertEqual(dsp.analysis_gain(), np.float32(1 / 960))
        self.assertEqual(dsp.calc_norm_alpha(48000, 480, 1.0), np.float32(0.99))
        self.assertEqual(dsp.calc_norm_alpha(48000, 480, 20.0), np.float32(0.9995))
        ramp = dsp.mean_norm_init()
        self.assertEqual((ramp[0], ramp[-1]), (-60.0, -90.0))
        self.assertAlmostEqual(float(ramp[1]), -60.9677, places=4)
        unit = dsp.unit_norm_init()
        self.assertAlmostEqual(float(unit[0]), 0.001, places=9)
        self.assertAlmostEqual(float(unit[-1]), 0.0001, places=9)

    def test_window_is_power_complementary(self):
        w = dsp.vorbis_window().astype(np.float64)
        np.testing.assert_allclose(w[:480] ** 2 + w[480:] ** 2, 1.0, atol=1e-6)
        self.assertAlmostEqual(float(w[0]), math.sin(math.pi / 2 * math.sin(math.pi * 0.5 / 960) ** 2), places=7)


class Features(unittest.TestCase):
    def test_frame_state_matches_reference(self):
        x = test_signal()
        ref_erb, ref_spec = reference_features(x.astype(np.float64))
        st = dsp.DspState()
        erb, spec = [], []
        for t in range(len(x) // 480):
            X = st.analyse_frame(x[t * 480:(t + 1) * 480])
            erb.append(st.mean_normalise(st.erb_energy_db(X)))
            spec.append(st.unit_normalise(X))
        np.testing.assert_allclose(np.array(erb), ref_erb, atol=2e-5)
        np.testing.assert_allclose(np.array(spec), ref_spec, rtol=1e-4, atol=1e-4)

    def test_batched_training_features_match_frame_state(self):
        x = test_signal(seed=3)
        ref_erb, ref_spec = reference_features(x.astype(np.float64))
        td = dsp.TorchDsp()
        fe, fs = td.features(td.stft(torch.from_numpy(x)[None]))
        np.testing.assert_allclose(fe[0, 0].numpy(), ref_erb, atol=2e-5)
        np.testing.assert_allclose(fs[0, 0].numpy() + 1j * fs[0, 1].numpy(), ref_spec, rtol=1e-4, atol=1e-4)

    def test_empty_band_is_minus_100_db(self):
        st = dsp.DspState()
        np.testing.assert_allclose(st.erb_energy_db(np.zeros(481, np.complex64)), -100.0, atol=1e-4)


class Synthesis(unittest.TestCase):
    def test_unchanged_spectrum_reproduces_input_one_frame_late(self):
        x = test_signal(0.2)
        st = dsp.DspState()
        out = np.concatenate([st.synthesise_frame(st.analyse_frame(x[i:i + 480])) for i in range(0, len(x), 480)])
        np.testing.assert_allclose(out[:480], 0.0, atol=1e-7)
        np.testing.assert_allclose(out[480:], x[:-480], atol=1e-6)

    def test_torch_istft_matches_frame_synthesis(self):
        x = test_signal(0.2)
        td = dsp.TorchDsp()
        y = td.istft(td.stft(torch.from_numpy(x)[None]))[0].numpy()
        np.testing.assert_allclose(y[480:], x[:-480], atol=1e-6)


class PostFilter(unittest.TestCase):
    def test_known_gains(self):
        # with |X| = 1 and |Y| = g, the filtered magnitude is g (1 + b) / (1 + b / sin^2(g pi / 2))
        for beta, g, pf in [(0.02, 0.5, 0.98077), (0.02, 0.1, 0.56128), (0.02, 0.01, 0.012429), (0.05, 0.5, 0.95455),
                            (0.05, 0.1, 0.34503), (0.02, 1.0, 1.0)]:
            X = np.ones(8, np.complex64)
            Y = np.full(8, g, np.complex64)
            out = post_filter(X, Y, beta)
            self.assertAlmostEqual(float(abs(out[0])) / g, pf, places=4, msg=(beta, g))

    def test_last_incomplete_group_untouched(self):
        X = np.ones(481, np.complex64)
        Y = np.full(481, 0.3, np.complex64)
        out = post_filter(X, Y, 0.02)
        self.assertEqual(out[480], Y[480])
        self.assertLess(abs(out[479]), 0.3)


class TrainingMirrorsStreaming(unittest.TestCase):
    def test_offline_model_equals_frame_pipeline(self):
        torch.manual_seed(0)
        net = Sorvanto(NetConfig(conv_ch=16, gru_hidden=32, lin_groups=4, gru_groups=4)).eval()
        x = test_signal(0.3, seed=5)
        y_stream, _, _ = FramePipeline(net).process(x)
        td = dsp.TorchDsp()
        X = td.stft(torch.from_numpy(x)[None])
        fe, fs = td.features(X)
        with torch.no_grad():
            Y, _, _ = net(X, fe, fs, td.bands)
        y_offline = td.istft(Y)[0].numpy()
        # The stream outputs the target frame conv_lookahead frames late. Its first output frame also holds the
        # tail of spectra from before the start (the deep filter's look-ahead taps reach the first frames), which
        # the offline form does not have.
        la = net.cfg.conv_lookahead
        np.testing.assert_allclose(y_stream[480 * (la + 1):], y_offline[480:-480 * la], atol=1e-6)


if __name__ == "__main__":
    unittest.main()
