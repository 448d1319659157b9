"""Builds the suppression core's test fixtures from the training code (seeded, deterministic).

    /usr/bin/python3 core/tests/data/make_fixtures.py

Writes, next to this script:
  tiny.tar.gz        a model archive with small random networks (conv_ch 8, GRU width 16) and the
                     exact tensor interface of the built-in model
  dsp_features.f32   6 frames of a known signal (6 x 480), the ERB features (6 x 32) and the complex
                     features (6 x 96 x 2) the Python feature code computes for them
"""
import os
import sys

import numpy as np
import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "training"))

import dsp  # noqa: E402
from export import build_archive  # noqa: E402
from model import NetConfig, Sorvanto  # noqa: E402

TINY = NetConfig(conv_ch=8, gru_hidden=16, lin_groups=4, gru_groups=2)


def known_signal(frames=6):
    n = np.arange(frames * dsp.HOP_SIZE)
    rng = np.random.default_rng(7)
    x = 0.3 * np.sin(2 * np.pi * 440.0 * n / dsp.SR) + 0.1 * np.sin(2 * np.pi * 3100.0 * n / dsp.SR)
    x = x + 0.01 * rng.standard_normal(n.size)
    return x.astype(np.float32).reshape(frames, dsp.HOP_SIZE)


def dsp_features():
    frames = known_signal()
    state = dsp.DspState()
    erb, spec = [], []
    for f in frames:
        s = state.analyse_frame(f)
        erb.append(state.mean_normalise(state.erb_energy_db(s)))
        c = state.unit_normalise(s)
        spec.append(np.stack([c.real, c.imag], -1))
    return np.concatenate([frames.ravel(), np.array(erb, np.float32).ravel(), np.array(spec, np.float32).ravel()])


def main():
    torch.manual_seed(1234)
    net = Sorvanto(TINY)
    with open(os.path.join(HERE, "tiny.tar.gz"), "wb") as f:
        f.write(build_archive(net))
    dsp_features().astype("<f4").tofile(os.path.join(HERE, "dsp_features.f32"))


if __name__ == "__main__":
    main()
