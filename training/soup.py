#!/usr/bin/python3
"""Weights on the straight line between two checkpoints of the same lineage: alpha * A + (1 - alpha) * B.

    /usr/bin/python3 training/soup.py --a training/checkpoint.pt --b B.pt --alpha 0.5 --out S.pt

B may have further GRUs (in the decoders or the encoder) that A lacks: A computes what B's network computes with
those layers' residual maps at zero (where they start), so those maps are scaled by 1 - alpha and the further GRUs
are taken from B. The result has B's configuration and is exported like any checkpoint (export.py --checkpoint S.pt).

`--part PREFIX=ALPHA` (repeatable) gives the weights under one module its own share of A, e.g. `--part
enc.emb_gru=0.3` for the encoder's GRU alone; the longest prefix that names a weight wins.
"""
import argparse

import torch


def soup(a, b, alpha, parts=None):
    """alpha * A + (1 - alpha) * B of two state dicts, A possibly without some of B's further GRUs; parts maps
    a module's name (a prefix of weight names, "enc.emb_gru") to its own alpha, the longest one that fits winning."""
    missing = [k for k in a if k not in b]
    if missing:
        raise ValueError(f"the first network has weights the second lacks: {missing[:3]}")
    parts = parts or {}
    unused = [p for p in parts if not any(k == p or k.startswith(p + ".") for k in b)]
    if unused:
        raise ValueError(f"no weights under {unused[0]!r}")
    out = {}
    for k, wb in b.items():
        wb = wb.float()
        fits = [p for p in parts if k == p or k.startswith(p + ".")]
        share = parts[max(fits, key=len)] if fits else alpha
        if k in a:
            wa = a[k].float()
            if wa.shape != wb.shape:
                raise ValueError(f"{k}: shapes {tuple(wa.shape)} and {tuple(wb.shape)} differ")
            out[k] = share * wa + (1 - share) * wb
        elif "more_out" in k.split("."):
            out[k] = (1 - share) * wb
        else:
            out[k] = wb
    return out


def part(text):
    """PREFIX=ALPHA of --part."""
    name, sep, value = text.partition("=")
    try:
        share = float(value)
    except ValueError:
        share = None
    if not sep or not name or share is None or not 0.0 <= share <= 1.0:
        raise argparse.ArgumentTypeError(f"{text!r}: expected MODULE=ALPHA with ALPHA in 0 ... 1")
    return name, share


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--a", required=True)
    ap.add_argument("--b", required=True)
    ap.add_argument("--alpha", type=float, required=True, help="weight of A, 0 ... 1")
    ap.add_argument("--part", type=part, action="append", default=[], metavar="MODULE=ALPHA",
                    help="A's share for the weights under MODULE (a prefix of their names), e.g. enc.emb_gru=0.3")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    a = torch.load(args.a, map_location="cpu", weights_only=False)
    b = torch.load(args.b, map_location="cpu", weights_only=False)
    try:
        model = soup(a["model"], b["model"], args.alpha, dict(args.part))
    except ValueError as e:
        raise SystemExit(f"{args.a}, {args.b}: {e}")
    torch.save({"model": model, "config": b["config"], "step": b.get("step"), "hours": b.get("hours"),
                "soup": {"a": args.a, "b": args.b, "alpha": args.alpha, "parts": dict(args.part)}}, args.out)
    parts = "".join(f", {name} at {share:g} x A" for name, share in args.part)
    print(f"{args.out}: {args.alpha:g} x {args.a} + {1 - args.alpha:g} x {args.b}{parts}, {len(model)} tensors")


if __name__ == "__main__":
    main()
