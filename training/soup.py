#!/usr/bin/python3
"""Weights on the straight line between two checkpoints of the same lineage: alpha * A + (1 - alpha) * B.

    /usr/bin/python3 training/soup.py --a training/checkpoint.pt --b B.pt --alpha 0.5 --out S.pt

B may have the further decoder GRUs that A lacks: A computes what B's network computes with those layers' residual
maps at zero (where they start), so those maps are scaled by 1 - alpha and the further GRUs are taken from B. The
result has B's configuration and is exported like any checkpoint (export.py --checkpoint S.pt).
"""
import argparse

import torch


def soup(a, b, alpha):
    """alpha * A + (1 - alpha) * B of two state dicts, A possibly without B's further decoder GRUs."""
    missing = [k for k in a if k not in b]
    if missing:
        raise ValueError(f"the first network has weights the second lacks: {missing[:3]}")
    out = {}
    for k, wb in b.items():
        wb = wb.float()
        if k in a:
            wa = a[k].float()
            if wa.shape != wb.shape:
                raise ValueError(f"{k}: shapes {tuple(wa.shape)} and {tuple(wb.shape)} differ")
            out[k] = alpha * wa + (1 - alpha) * wb
        elif "more_out" in k.split("."):
            out[k] = (1 - alpha) * wb
        else:
            out[k] = wb
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--a", required=True)
    ap.add_argument("--b", required=True)
    ap.add_argument("--alpha", type=float, required=True, help="weight of A, 0 ... 1")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    a = torch.load(args.a, map_location="cpu", weights_only=False)
    b = torch.load(args.b, map_location="cpu", weights_only=False)
    try:
        model = soup(a["model"], b["model"], args.alpha)
    except ValueError as e:
        raise SystemExit(f"{args.a}, {args.b}: {e}")
    torch.save({"model": model, "config": b["config"], "step": b.get("step"), "hours": b.get("hours"),
                "soup": {"a": args.a, "b": args.b, "alpha": args.alpha}}, args.out)
    print(f"{args.out}: {args.alpha:g} x {args.a} + {1 - args.alpha:g} x {args.b}, {len(model)} tensors")


if __name__ == "__main__":
    main()
