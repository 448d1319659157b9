"""Write the fixtures the C++ tests compare against (seeded; the same command gives the same files).

    /usr/bin/python3 training/make_fixtures.py            # writes training/fixtures/pipeline/

The folder holds a small model archive with random weights (narrow layers, so the files stay small), a known test
signal, the features and network outputs of every processed frame, and the output of the whole frame pipeline for
two settings. See training/fixtures/README.md for the format.
"""
import argparse
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from export import build_archive, load_net  # noqa: E402
from model import NetConfig, Sorvanto  # noqa: E402
from pipeline import FramePipeline  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TINY = NetConfig(conv_ch=16, gru_hidden=32, lin_groups=4, gru_groups=4)
CASES = {  # name -> (attenuation limit dB, post-filter beta)
    "lim100": (100.0, 0.0),
    "lim12_pf": (12.0, 0.02),
}


def fixture_signal(seed=7):
    """10 silent frames, 60 frames of a gliding harmonic tone in noise, 5 silent frames, 25 frames of noise."""
    rng = np.random.default_rng(seed)
    sr = 48000
    parts = [np.zeros(4800)]
    n = 60 * 480
    t = np.arange(n) / sr
    f0 = 140 + 40 * np.sin(2 * np.pi * 1.5 * t)
    phase = 2 * np.pi * np.cumsum(f0) / sr
    voice = sum((0.08 / k) * np.sin(k * phase) for k in range(1, 25)) * (0.6 + 0.4 * np.sin(2 * np.pi * 3 * t))
    parts.append(voice + 0.01 * rng.standard_normal(n))
    parts.append(np.zeros(5 * 480))
    parts.append(0.02 * rng.standard_normal(25 * 480))
    return np.concatenate(parts).astype(np.float32)


def write(path, array):
    np.ascontiguousarray(array, dtype="<f4").tofile(path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(HERE, "fixtures", "pipeline"))
    ap.add_argument("--checkpoint", help="use these weights instead of the seeded narrow random network")
    args = ap.parse_args()
    torch.manual_seed(1234)
    net = load_net(args.checkpoint) if args.checkpoint else Sorvanto(TINY)
    net.eval()
    os.makedirs(args.out, exist_ok=True)
    with open(os.path.join(args.out, "model.tar.gz"), "wb") as f:
        f.write(build_archive(net))
    x = fixture_signal()
    write(os.path.join(args.out, "input.f32"), x)
    for name, (lim, beta) in CASES.items():
        y, lsnr, info = FramePipeline(net, atten_lim_db=lim, post_filter_beta=beta).process(x)
        write(os.path.join(args.out, f"output_{name}.f32"), y)
        write(os.path.join(args.out, f"lsnr_{name}.f32"), lsnr)
    # features and network outputs do not depend on the limit or the post-filter
    write(os.path.join(args.out, "frames.f32"), np.array(info["processed"], np.float32))
    write(os.path.join(args.out, "feat_erb.f32"), info["feat_erb"])
    spec = info["feat_spec"]
    write(os.path.join(args.out, "feat_spec.f32"), np.stack([spec.real, spec.imag], -1))
    write(os.path.join(args.out, "net_lsnr.f32"), info["lsnr"])
    write(os.path.join(args.out, "net_m.f32"), info["m"])
    write(os.path.join(args.out, "net_coefs.f32"), info["coefs"])
    print(f"wrote {args.out}: {len(x) // 480} frames, {len(info['processed'])} processed")


if __name__ == "__main__":
    main()
