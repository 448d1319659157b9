"""Export a trained (or freshly initialised) model to a model archive.

The archive is a gzip-compressed pax tar with one folder holding enc.onnx, erb_dec.onnx, df_dec.onnx and
config.ini. The networks are ONNX IR version 7, operator set 12, with the symbolic time axis "S".

    /usr/bin/python3 training/export.py --checkpoint training/checkpoint.pt --out models/builtin.tar.gz
    /usr/bin/python3 training/export.py --random --seed 0 --out models/builtin.tar.gz
"""
import argparse
import gzip
import io
import os
import sys
import tarfile

import onnx
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from model import NetConfig, Sorvanto  # noqa: E402

OPSET = 12
IR_VERSION = 7
ALLOWED_OPS = {"Add", "Cast", "Concat", "Constant", "ConstantOfShape", "Conv", "ConvTranspose", "Einsum", "GRU",
               "Gather", "MatMul", "Mul", "Pad", "Relu", "Reshape", "Shape", "Sigmoid", "Slice", "Squeeze", "Tanh",
               "Transpose", "Unsqueeze"}
FOLDER = "nimbus3"
ARCHIVE_MTIME = 1767225600  # fixed, so that the same weights give the same bytes


def config_ini(cfg: NetConfig) -> str:
    lines = [
        "[train]",
        "model = sorvanto3",
        "device = ",
        "cp_blacklist = ",
        "seed = 42",
        "",
        "[df]",
        "sr = 48000",
        "fft_size = 960",
        "hop_size = 480",
        f"nb_erb = {cfg.nb_erb}",
        f"nb_df = {cfg.nb_df}",
        "norm_tau = 1",
        "lsnr_max = 35",
        "lsnr_min = -15",
        "min_nb_erb_freqs = 2",
        f"df_order = {cfg.df_order}",
        f"df_lookahead = {cfg.df_lookahead}",
        "",
        "[sorvanto]",
        f"conv_ch = {cfg.conv_ch}",
        f"conv_lookahead = {cfg.conv_lookahead}",
        f"emb_hidden_dim = {cfg.gru_hidden}",
        f"df_hidden_dim = {cfg.gru_hidden}",
        f"emb_num_layers = 1",
        f"df_num_layers = 1",
        f"lin_groups = {cfg.lin_groups}",
        f"gru_groups = {cfg.gru_groups}",
        "df_pathway_kernel_size_t = 5",
        "conv_kernel_inp = 3,3",
        "conv_kernel = 1,3",
        "",
    ]
    return "\n".join(lines)


def _export_one(module, args, input_names, output_names, time_axes):
    buf = io.BytesIO()
    dynamic_axes = {name: {axis: "S"} for name, axis in time_axes.items()}
    torch.onnx.export(module, args, buf, input_names=input_names, output_names=output_names, opset_version=OPSET,
                      dynamic_axes=dynamic_axes, do_constant_folding=True)
    model = onnx.load_from_string(buf.getvalue())
    model.ir_version = IR_VERSION
    model.producer_name = "nimbus-training"
    model.doc_string = ""
    ops = {n.op_type for n in model.graph.node}
    extra = ops - ALLOWED_OPS
    if extra:
        raise RuntimeError(f"network uses operators the runtime does not implement: {sorted(extra)}")
    onnx.checker.check_model(model)
    inputs = [i.name for i in model.graph.input]
    if inputs[:len(input_names)] != list(input_names):
        raise RuntimeError(f"unexpected input order {inputs}")
    return model.SerializeToString()


def export_networks(net: Sorvanto, frames=10):
    """Return the bytes of enc.onnx, erb_dec.onnx and df_dec.onnx."""
    cfg = net.cfg
    net = net.eval()
    ch, T = cfg.conv_ch, frames
    feat_erb = torch.randn(1, 1, T, cfg.nb_erb)
    feat_spec = torch.randn(1, 2, T, cfg.nb_df)
    with torch.no_grad():
        e0, e1, e2, e3, emb, c0, lsnr = net.enc(feat_erb, feat_spec)
    enc = _export_one(net.enc, (feat_erb, feat_spec), ["feat_erb", "feat_spec"],
                      ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"],
                      {"feat_erb": 2, "feat_spec": 2, "e0": 2, "e1": 2, "e2": 2, "e3": 2, "emb": 1, "c0": 2,
                       "lsnr": 1})
    erb = _export_one(net.erb_dec, (emb, e3, e2, e1, e0), ["emb", "e3", "e2", "e1", "e0"], ["m"],
                      {"emb": 1, "e3": 2, "e2": 2, "e1": 2, "e0": 2, "m": 2})
    df = _export_one(net.df_dec, (emb, c0), ["emb", "c0"], ["coefs"], {"emb": 1, "c0": 2, "coefs": 1})
    return enc, erb, df


def pack_archive(files: dict) -> bytes:
    """files: member name -> bytes. Returns a gzip-compressed pax tar with every member in FOLDER/."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        for name, data in files.items():
            info = tarfile.TarInfo(f"{FOLDER}/{name}")
            info.size = len(data)
            info.mtime = ARCHIVE_MTIME
            info.mode = 0o644
            info.uname = info.gname = ""
            # every member gets its own extended header, as the readers in the field expect to meet them
            info.pax_headers = {"mtime": f"{ARCHIVE_MTIME}.0"}
            tar.addfile(info, io.BytesIO(data))
    out = io.BytesIO()
    with gzip.GzipFile(fileobj=out, mode="wb", compresslevel=9, mtime=0) as gz:
        gz.write(raw.getvalue())
    return out.getvalue()


def build_archive(net: Sorvanto) -> bytes:
    enc, erb, df = export_networks(net)
    return pack_archive({"enc.onnx": enc, "erb_dec.onnx": erb, "df_dec.onnx": df,
                         "config.ini": config_ini(net.cfg).encode("utf-8")})


def load_net(path):
    state = torch.load(path, map_location="cpu")
    cfg = NetConfig(**state["config"])
    net = Sorvanto(cfg)
    net.load_state_dict(state["model"])
    return net


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--checkpoint", help="checkpoint with 'config' and 'model' entries")
    ap.add_argument("--random", action="store_true", help="export freshly initialised weights")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    if bool(args.checkpoint) == bool(args.random):
        ap.error("give exactly one of --checkpoint and --random")
    torch.manual_seed(args.seed)
    net = load_net(args.checkpoint) if args.checkpoint else Sorvanto(NetConfig())
    data = build_archive(net)
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.out)
    params = sum(p.numel() for p in net.parameters())
    print(f"wrote {args.out}: {len(data)} bytes, {params} parameters")


if __name__ == "__main__":
    main()
