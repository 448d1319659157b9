#!/usr/bin/python3
"""Exports the suppression networks defined in training/model.py, through the training code's own
export, with PyTorch's whole-sequence outputs, so the runtime can be checked on exactly what
training ships.

  /usr/bin/python3 make_network_fixtures.py            # small widths, into fixtures/ (committed)
  /usr/bin/python3 make_network_fixtures.py --full DIR # built-in widths, into DIR (not committed)
"""
import argparse
import os
import struct
import sys

import torch

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "training"))
from export import export_networks  # noqa: E402
from model import NetConfig, Sorvanto  # noqa: E402

def _load_writer():
    import importlib.util
    spec = importlib.util.spec_from_file_location("runtime_fixtures", os.path.join(HERE, "make_fixtures.py"))
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod.write_tensor


write_tensor = _load_writer()
# With a further GRU per decoder and a narrower one after it in each, as the decoders can be trained.
SMALL = NetConfig(nb_erb=8, nb_df=8, conv_ch=8, gru_hidden=16, df_order=5, lin_groups=4, gru_groups=2,
                  dec_gru_extra=1, erb_gru_narrow=8, df_gru_narrow=6)


def write_case(out, name, onnx_bytes, ins, outs):
    with open(os.path.join(out, name + ".onnx"), "wb") as f:
        f.write(onnx_bytes)
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(b"NRTF" + struct.pack("<II", len(ins), len(outs)))
        for n, ax, t in ins + outs:
            write_tensor(f, n, ax, t.detach().numpy())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--full", metavar="DIR", help="export the built-in widths into DIR")
    ap.add_argument("--frames", type=int, default=9)
    ap.add_argument("--dec-gru-extra", type=int, default=1, help="with --full: further GRUs per decoder")
    ap.add_argument("--erb-gru-narrow", type=int, default=0, help="with --full: width of a narrower one")
    ap.add_argument("--df-gru-narrow", type=int, default=0, help="with --full: width of a narrower one")
    args = ap.parse_args()
    cfg = NetConfig(dec_gru_extra=args.dec_gru_extra, erb_gru_narrow=args.erb_gru_narrow,
                    df_gru_narrow=args.df_gru_narrow) if args.full else SMALL
    out = args.full or os.path.join(HERE, "fixtures")
    prefix = "" if args.full else "net_"
    os.makedirs(out, exist_ok=True)
    torch.manual_seed(4321)
    net = Sorvanto(cfg).eval()
    with torch.no_grad():
        for name, p in net.named_parameters():
            if ".more_out." in name:
                p.normal_(0.0, 0.3)  # trained residual maps are not the zeros they start as
    enc, erb, df = export_networks(net)
    T = args.frames
    feat_erb = torch.randn(1, 1, T, cfg.nb_erb)
    feat_spec = torch.randn(1, 2, T, cfg.nb_df)
    with torch.no_grad():
        e0, e1, e2, e3, emb, c0, lsnr = net.enc(feat_erb, feat_spec)
        m = net.erb_dec(emb, e3, e2, e1, e0)
        coefs = net.df_dec(emb, c0)
    write_case(out, prefix + "enc", enc, [("feat_erb", 2, feat_erb), ("feat_spec", 2, feat_spec)],
               [("e0", 2, e0), ("e1", 2, e1), ("e2", 2, e2), ("e3", 2, e3), ("emb", 1, emb), ("c0", 2, c0),
                ("lsnr", 1, lsnr)])
    write_case(out, prefix + "erb_dec", erb,
               [("emb", 1, emb), ("e3", 2, e3), ("e2", 2, e2), ("e1", 2, e1), ("e0", 2, e0)], [("m", 2, m)])
    write_case(out, prefix + "df_dec", df, [("emb", 1, emb), ("c0", 2, c0)], [("coefs", 1, coefs)])


if __name__ == "__main__":
    main()
