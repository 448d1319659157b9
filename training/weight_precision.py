#!/usr/bin/python3
"""The suppression core's output with bfloat16 weights (the default) against float32 weights (the reference) on
the validation mixtures of evaluate.py: the error relative to the float32 output, in dB, per input SNR, over the
mixtures, and for the worst items with their output level against their input.

    /usr/bin/python3 training/weight_precision.py --core-build build [--per-snr 8]

Runs evaluate.py's core_denoise helper, built against the build folder's libraries, twice per item: once with
NIMBUS_WEIGHTS=float32 in its environment. core/tests/WeightPrecisionTest.cpp makes the same comparison on the
sample recording.
"""
import argparse
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
from evaluate import core_binary  # noqa: E402


def run_core(exe, x, weights=None):
    env = dict(os.environ)
    env.pop("NIMBUS_WEIGHTS", None)
    if weights:
        env["NIMBUS_WEIGHTS"] = weights
    res = subprocess.run([exe, ""], input=x.astype("<f4").tobytes(), check=True, capture_output=True, env=env)
    return np.frombuffer(res.stdout, "<f4").astype(np.float64)


def db(x):
    return float(10 * np.log10(x + 1e-300))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--core-build", required=True, help="CMake build folder with the core and runtime libraries")
    ap.add_argument("--per-snr", type=int, default=8)
    args = ap.parse_args()
    exe = core_binary(args.core_build)
    corpus = data.Corpus("val", extra=False)
    sums, items = {}, []
    for item in data.validation_set(corpus, per_snr=args.per_snr):
        ref, new = run_core(exe, item["noisy"], "float32"), run_core(exe, item["noisy"])
        signal, error = float(np.sum(ref ** 2)), float(np.sum((new - ref) ** 2))
        s = sums.setdefault(str(item["snr"]), [0.0, 0.0])
        s[0] += signal
        s[1] += error
        items.append((db(error / signal), str(item["snr"]), db(signal / np.sum(item["noisy"].astype(np.float64) ** 2))))
    for key, (signal, error) in sums.items():
        print(f"{key:>6}: {db(error / signal):6.1f} dB")
    mixes = [k for k in sums if k not in ("noise", "speech")]
    print(f"all {len(mixes)} SNRs' mixtures: "
          f"{db(sum(sums[k][1] for k in mixes) / sum(sums[k][0] for k in mixes)):.1f} dB relative to float32")
    for err, key, level in sorted(items, reverse=True)[:3]:
        print(f"worst item: {err:.1f} dB ({key}; its float32 output {level:.1f} dB against its input)")


if __name__ == "__main__":
    main()
