#!/usr/bin/python3
"""Exports the small ONNX models the runtime's conformance tests load, with seeded inputs and the
outputs PyTorch computes over the whole sequence.

Run with Debian's interpreter (it has torch and onnx):  /usr/bin/python3 make_fixtures.py [CASE...]
Writes <case>.onnx and <case>.bin into fixtures/, for every case or only the named ones (regenerating
the others would change their PyTorch outputs in the last bits).
The .bin layout (little-endian):
  "NRTF", u32 inputs, u32 outputs, then per tensor: u32 name length, name, u32 rank,
  i32 streaming axis (-1: none), i64 dims[rank], f32 data.
"""
import io
import os
import struct
import sys

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")
T = 7  # frames per sequence


class Conv(nn.Module):
    """Grouped, strided, dilated convolutions over frequency; time is carried per frame."""

    def __init__(self):
        super().__init__()
        self.a = nn.Conv2d(4, 6, (1, 3), stride=(1, 2), padding=(0, 1), groups=2)
        self.b = nn.Conv2d(6, 6, (1, 3), dilation=(1, 2), padding=(0, 2), bias=False)
        self.c = nn.Conv2d(6, 3, 1)

    def forward(self, x):
        return self.c(torch.relu(self.b(self.a(x))))


class CausalConv(nn.Module):
    """Time padding before convolutions over time: the runtime turns it into delay lines."""

    def __init__(self):
        super().__init__()
        self.a = nn.Conv2d(3, 4, (3, 3), padding=(0, 1))
        self.b = nn.Conv2d(4, 4, (3, 1), dilation=(2, 1), groups=2)
        self.c = nn.Conv1d(4 * 7, 5, 2)

    def forward(self, x):  # x [1, 3, T, 5]
        y = self.a(F.pad(x, (0, 0, 2, 0)))
        y = self.b(F.pad(y, (1, 1, 4, 0), value=0.25))  # also pads frequency, with a non-zero value
        b, c, t, f = y.shape
        z = y.permute(0, 1, 3, 2).reshape(b, c * f, t)
        return self.c(F.pad(z, (1, 0)))


class ConvT(nn.Module):
    def __init__(self):
        super().__init__()
        self.a = nn.ConvTranspose2d(4, 4, (1, 3), stride=(1, 2), padding=(0, 1), output_padding=(0, 1), groups=2)
        self.b = nn.ConvTranspose2d(4, 2, (1, 4), stride=(1, 2), bias=True)
        self.c = nn.ConvTranspose2d(2, 2, (1, 3), dilation=(1, 2), bias=False)

    def forward(self, x):
        return self.c(self.b(torch.tanh(self.a(x))))


class Gru(nn.Module):
    def __init__(self):
        super().__init__()
        self.gru = nn.GRU(8, 12, num_layers=2, batch_first=True)
        self.lin = nn.Linear(12, 5)

    def forward(self, x):  # [1, T, 8]
        y, _ = self.gru(x)
        return self.lin(y)


class GroupedLinear(nn.Module):
    def __init__(self, groups=4, inp=16, out=12):
        super().__init__()
        self.groups = groups
        self.weight = nn.Parameter(torch.randn(groups, inp // groups, out // groups) * 0.3)

    def forward(self, x):  # [B, T, inp]
        b, t, _ = x.shape
        x = x.reshape(b, t, self.groups, -1)
        x = torch.einsum("btgi,gih->btgh", x, self.weight)
        return x.flatten(2, 3)


class Mixer(nn.Module):
    """Data movement and elementwise operators around the streaming axis."""

    def __init__(self):
        super().__init__()
        self.scale = nn.Parameter(torch.randn(1, 2, 1, 6))

    def forward(self, x):  # [1, 2, T, 6]
        a = torch.sigmoid(x) * self.scale + torch.tanh(x)
        b = torch.cat([a, torch.relu(x)], dim=1)  # [1, 4, T, 6]
        c = b[:, 1:3, :, ::2]  # slice channels and frequency
        d = b[:, 3]  # gather channel 3 -> [1, T, 6]
        e = d.unsqueeze(1).transpose(2, 3).squeeze(0)  # [1, 6, T]
        f = F.pad(c, (1, 2, 0, 0), value=-0.5)  # pads frequency only
        g = f.permute(0, 2, 1, 3).reshape(1, x.shape[2], -1)  # [1, T, 12]
        return g, e.transpose(1, 2), x[:, :1] - 1.0


class Encoderish(nn.Module):
    """A small causal network shaped like the suppressor's encoder: two inputs, several outputs."""

    def __init__(self):
        super().__init__()
        self.erb = nn.Conv2d(1, 8, (3, 3), padding=(0, 1))
        self.erb2 = nn.Conv2d(8, 8, (1, 3), stride=(1, 2), padding=(0, 1), groups=2)
        self.spec = nn.Conv2d(2, 8, (3, 3), padding=(0, 1))
        self.lin = GroupedLinear(4, 8 * 4 + 8 * 6, 24)
        self.gru = nn.GRU(24, 16, batch_first=True)
        self.out = nn.Linear(16, 1)
        self.up = nn.ConvTranspose2d(8, 4, (1, 3), stride=(1, 2), padding=(0, 1), output_padding=(0, 1))

    def forward(self, feat_erb, feat_spec):  # [1, 1, T, 8], [1, 2, T, 6]
        e0 = torch.relu(self.erb(F.pad(feat_erb, (0, 0, 2, 0))))
        e1 = torch.relu(self.erb2(e0))  # [1, 8, T, 4]
        c0 = torch.relu(self.spec(F.pad(feat_spec, (0, 0, 2, 0))))  # [1, 8, T, 6]
        b, _, t, _ = e1.shape
        emb = torch.cat([e1.permute(0, 2, 1, 3).reshape(b, t, -1), c0.permute(0, 2, 1, 3).flatten(2)], dim=-1)
        emb = self.lin(emb)
        emb, _ = self.gru(emb)
        lsnr = torch.sigmoid(self.out(emb)) * 50 - 15
        m = torch.sigmoid(self.up(e1))  # [1, 4, T, 8]
        return e0, emb, lsnr, m


class ConvNarrow(nn.Module):
    """More output channels than positions, so the products run transposed: grouped, strided,
    dilated and 1x1 strided convolutions over frequency, one with a time history; an odd number of
    inputs per output (3 x 3 = 9) and widths that are not multiples of 16."""

    def __init__(self):
        super().__init__()
        self.a = nn.Conv2d(6, 40, (1, 3), stride=(1, 2), padding=(0, 1), groups=2)
        self.b = nn.Conv2d(40, 33, (1, 3), dilation=(1, 2), padding=(0, 2))
        self.c = nn.Conv2d(33, 20, 1, stride=(1, 2), bias=False)
        self.d = nn.Conv2d(6, 24, (2, 3), padding=(0, 1))
        self.up = nn.ConvTranspose2d(40, 36, (1, 3), stride=(1, 2), padding=(0, 1), output_padding=(0, 1), groups=2)

    def forward(self, x):  # [1, 6, T, 7]
        a = torch.relu(self.a(x))  # [1, 40, T, 4]
        return self.c(torch.tanh(self.b(a))), self.d(F.pad(x, (0, 0, 1, 0))), self.up(a)


class Conv2dNarrow(nn.Module):
    """Two-dimensional convolutions over a 5 x 4 plane (frames along the batch axis), several
    output rows, into more channels than positions."""

    def __init__(self):
        super().__init__()
        self.a = nn.Conv2d(3, 20, (3, 2), stride=(2, 1), padding=(1, 0))
        self.b = nn.ConvTranspose2d(20, 18, (2, 3), stride=(2, 1), padding=(0, 1), output_padding=(1, 0), groups=2)

    def forward(self, x):  # [T, 3, 5, 4]
        return self.b(torch.relu(self.a(x)))  # [T, 18, 7, 3]


class TwoChannels(nn.Module):
    """Output with two channels on axis 0, for the mask reduction."""

    def __init__(self):
        super().__init__()
        self.conv = nn.Conv2d(1, 1, (1, 3), padding=(0, 1))

    def forward(self, x):  # [2, 1, T, 4]
        return torch.sigmoid(self.conv(x) * 3)


class DelayConv(nn.Module):
    """Convolutions over time alone, each fed by its own time padding, which the runtime runs on
    partial outputs: a non-zero pad value, a dilation, two items in the batch, one without bias and
    into fewer channels than a bfloat16 product needs; one padded tensor read by two convolutions,
    and one into more channels than it reads, which both keep their delay lines."""

    def __init__(self):
        super().__init__()
        self.a = nn.Conv2d(5, 5, (4, 1), dilation=(2, 1))
        self.b = nn.Conv2d(5, 3, (2, 1), bias=False)
        self.c = nn.Conv2d(3, 4, (3, 1))
        self.d = nn.Conv2d(3, 2, (3, 1))
        self.e = nn.Conv2d(3, 4, (3, 1))

    def forward(self, x):  # [2, 5, T, 6]
        a = torch.relu(self.a(F.pad(x, (0, 0, 6, 0), value=0.5)))
        b = self.b(F.pad(a, (0, 0, 1, 0)))
        p = F.pad(b, (0, 0, 2, 0), value=-1.0)
        return self.c(p) + self.d(p).sum(1, keepdim=True) + self.e(F.pad(b, (0, 0, 2, 0)))


def stream_axes(shape, axis):
    return axis


CASES = [
    # name, module, [(input name, shape, streaming axis)], [(output name, streaming axis)]
    ("conv", Conv, [("x", (1, 4, T, 9), 2)], [("y", 2)]),
    ("causal_conv", CausalConv, [("x", (1, 3, T, 5), 2)], [("y", 2)]),
    ("conv_transpose", ConvT, [("x", (1, 4, T, 5), 2)], [("y", 2)]),
    ("gru", Gru, [("x", (1, T, 8), 1)], [("y", 1)]),
    ("grouped_linear", GroupedLinear, [("x", (1, T, 16), 1)], [("y", 1)]),
    ("mixer", Mixer, [("x", (1, 2, T, 6), 2)], [("g", 1), ("e", 1), ("h", 2)]),
    ("encoderish", Encoderish, [("feat_erb", (1, 1, T, 8), 2), ("feat_spec", (1, 2, T, 6), 2)],
     [("e0", 2), ("emb", 1), ("lsnr", 1), ("m", 2)]),
    ("two_channels", TwoChannels, [("x", (2, 1, T, 4), 2)], [("m", 2)]),
    ("conv_narrow", ConvNarrow, [("x", (1, 6, T, 7), 2)], [("y", 2), ("z", 2), ("u", 2)]),
    ("conv2d_narrow", Conv2dNarrow, [("x", (T, 3, 5, 4), 0)], [("y", 0)]),
    ("delay_conv", DelayConv, [("x", (2, 5, T, 6), 2)], [("y", 2)]),
]


def write_tensor(f, name, axis, arr):
    arr = np.ascontiguousarray(arr, dtype="<f4")
    nb = name.encode()
    f.write(struct.pack("<I", len(nb)) + nb + struct.pack("<Ii", arr.ndim, axis))
    f.write(struct.pack("<%dq" % arr.ndim, *arr.shape))
    f.write(arr.tobytes())


def main():
    os.makedirs(OUT, exist_ok=True)
    only = set(sys.argv[1:])
    unknown = only - {c[0] for c in CASES}
    if unknown:
        sys.exit("unknown cases: " + ", ".join(sorted(unknown)))
    for k, (name, cls, ins, outs) in enumerate(CASES):
        if only and name not in only:
            continue
        torch.manual_seed(1234 + k)
        model = cls().eval()
        args = tuple(torch.randn(*shape) for _, shape, _ in ins)
        with torch.no_grad():
            res = model(*args)
        if not isinstance(res, tuple):
            res = (res,)
        dyn = {n: {ax: "S"} for n, _, ax in ins}
        dyn.update({n: {ax: "S"} for n, ax in outs})
        path = os.path.join(OUT, name + ".onnx")
        torch.onnx.export(model, args, path, opset_version=12, input_names=[n for n, _, _ in ins],
                          output_names=[n for n, _ in outs], dynamic_axes=dyn, do_constant_folding=True)
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(b"NRTF" + struct.pack("<II", len(ins), len(outs)))
            for (n, _, ax), a in zip(ins, args):
                write_tensor(f, n, ax, a.numpy())
            for (n, ax), r in zip(outs, res):
                write_tensor(f, n, ax, r.numpy())
        import onnx
        ops = sorted({n.op_type for n in onnx.load(path).graph.node})
        print(name, ops)


if __name__ == "__main__":
    main()
