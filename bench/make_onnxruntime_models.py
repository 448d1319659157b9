#!/usr/bin/python3
"""Writes the networks for the side-by-side benchmark with ONNX Runtime, from one set of weights:

  DIR/ours/      enc.onnx, erb_dec.onnx, df_dec.onnx, config.ini  (the shipped form: time padding
                 and GRUs inside, streaming axis "S"; our runtime streams them itself)
  DIR/stateful/  the same networks with one frame per call and every convolution history and GRU
                 state as an explicit input ("state_in_K") and output ("state_out_K")
  DIR/identity/  per network, a model with the same inputs and outputs (names, shapes) that does no
                 work: each state output is its state input, every other output a constant. The
                 caller's per-call cost (converting these tensors in and out) is measured on it.
  DIR/trivial.onnx  one Add on a [1, 1] tensor: the per-call cost of the caller alone

ONNX Runtime has no streaming conversion, so the stateful form is what it would run in a plug-in.

  /usr/bin/python3 bench/make_onnxruntime_models.py DIR
"""
import os
import sys

import onnx
import torch
import torch.nn as nn
from onnx import helper, TensorProto

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "training"))
from export import config_ini, export_networks  # noqa: E402
from model import NetConfig, Sorvanto  # noqa: E402


class Slots:
    """States consumed and produced while one stateful forward pass is traced."""

    def __init__(self):
        self.inputs, self.outputs = [], []

    def take(self):
        return self.inputs.pop(0)


SLOTS = Slots()


class HistoryPad(nn.Module):
    """Replaces a time padding: prepends the kept history instead of zeros, keeps the newest frames."""

    def __init__(self, frames):
        super().__init__()
        self.frames = frames

    def forward(self, x):
        x = torch.cat([SLOTS.take(), x], dim=2)
        SLOTS.outputs.append(x[:, :, -self.frames:])
        return x


class StatefulGru(nn.Module):
    def __init__(self, gru):
        super().__init__()
        self.gru = gru

    def forward(self, x):
        y, h = self.gru(x, SLOTS.take())
        SLOTS.outputs.append(h)
        return y, h


def make_stateful(module):
    """Swaps every time padding and GRU of `module` for its stateful form; returns the state shapes."""
    shapes = []
    for name, child in list(module.named_modules()):
        for attr, sub in list(child.named_children()):
            if isinstance(sub, nn.ConstantPad2d):
                left, right, top, bottom = sub.padding
                assert bottom == 0 and sub.value == 0.0
                setattr(child, attr, HistoryPad(top))
                shapes.append(("pad", top))
            elif isinstance(sub, nn.GRU):
                setattr(child, attr, StatefulGru(sub))
                shapes.append(("gru", sub.hidden_size))
    return shapes


class Wrapper(nn.Module):
    def __init__(self, net, n_states):
        super().__init__()
        self.net, self.n_states = net, n_states

    def forward(self, *args):
        SLOTS.inputs = list(args[len(args) - self.n_states:])
        SLOTS.outputs = []
        out = self.net(*args[:len(args) - self.n_states])
        out = out if isinstance(out, tuple) else (out,)
        # A network whose forward goes around a stateful replacement would export without its state.
        if SLOTS.inputs or len(SLOTS.outputs) != self.n_states:
            raise RuntimeError(f"{len(SLOTS.inputs)} of {self.n_states} states were not consumed, "
                               f"{len(SLOTS.outputs)} produced: a time padding or GRU was bypassed")
        return tuple(out) + tuple(SLOTS.outputs)


def export_stateful(module, args, in_names, out_names, state_shapes, path):
    n = len(state_shapes)
    states = tuple(torch.zeros(*s) for s in state_shapes)
    wrapper = Wrapper(module, n).eval()
    names_in = in_names + [f"state_in_{k}" for k in range(n)]
    names_out = out_names + [f"state_out_{k}" for k in range(n)]
    torch.onnx.export(wrapper, args + states, path, opset_version=12, input_names=names_in, output_names=names_out,
                      do_constant_folding=True)


def discover_states(module, args):
    """Shapes of the states the stateful module consumes, in call order, found by one traced pass.

    Traced, not run eagerly: the networks take their export path (one GRU node per recurrent layer)
    only while traced, and that is the path export_stateful exports."""
    shapes = []
    orig_take = SLOTS.take

    def take():
        raise LookupError

    pads = [m for m in module.modules() if isinstance(m, (HistoryPad, StatefulGru))]
    order = []
    hooks = [m.register_forward_pre_hook(lambda mod, inp: order.append((mod, inp[0].shape))) for m in pads]
    # Replace take with a shape-aware zero factory driven by the pre-hook that just ran.
    SLOTS.take = lambda: zero_for(*order[-1])
    SLOTS.outputs = []
    with torch.no_grad():
        torch.jit.trace(module, args, check_trace=False)
    for h in hooks:
        h.remove()
    SLOTS.take = orig_take
    for mod, shape in order:
        shapes.append(state_shape(mod, shape))
    return shapes


def state_shape(mod, shape):
    shape = [int(d) for d in shape]  # traced sizes may be tensors
    if isinstance(mod, HistoryPad):
        return (shape[0], shape[1], mod.frames) + tuple(shape[3:])
    return (1, shape[0], mod.gru.hidden_size)


def zero_for(mod, shape):
    return torch.zeros(*state_shape(mod, shape))


def write_identity(stateful_path, path):
    """A model with the inputs and outputs of `stateful_path` (names, element types, shapes) that does no work."""
    m = onnx.shape_inference.infer_shapes(onnx.load(stateful_path))
    g = m.graph
    inputs = [i.name for i in g.input]
    nodes, inits = [], []
    for out in g.output:
        if out.name.startswith("state_out_"):
            source = out.name.replace("state_out_", "state_in_")
            assert source in inputs, out.name
        else:
            dims = [d.dim_value for d in out.type.tensor_type.shape.dim]
            assert dims and all(d > 0 for d in dims), f"{out.name} has no static shape: {dims}"
            source = out.name + "_value"
            count = 1
            for d in dims:
                count *= d
            inits.append(helper.make_tensor(source, TensorProto.FLOAT, dims, [0.0] * count))
        nodes.append(helper.make_node("Identity", [source], [out.name]))
    graph = helper.make_graph(nodes, "identity", list(g.input), list(g.output), inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 12)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    onnx.save(model, path)


def main():
    out = sys.argv[1]
    os.makedirs(os.path.join(out, "ours"), exist_ok=True)
    os.makedirs(os.path.join(out, "stateful"), exist_ok=True)
    os.makedirs(os.path.join(out, "identity"), exist_ok=True)
    torch.manual_seed(0)
    cfg = NetConfig()
    net = Sorvanto(cfg).eval()
    for name, data in zip(["enc.onnx", "erb_dec.onnx", "df_dec.onnx"], export_networks(net)):
        with open(os.path.join(out, "ours", name), "wb") as f:
            f.write(data)
    with open(os.path.join(out, "ours", "config.ini"), "w") as f:
        f.write(config_ini(cfg))

    E, ch = cfg.emb_dim, cfg.conv_ch
    one = lambda *s: torch.randn(*s)  # noqa: E731
    nets = [
        ("enc.onnx", net.enc, (one(1, 1, 1, cfg.nb_erb), one(1, 2, 1, cfg.nb_df)), ["feat_erb", "feat_spec"],
         ["e0", "e1", "e2", "e3", "emb", "c0", "lsnr"]),
        ("erb_dec.onnx", net.erb_dec, (one(1, 1, E), one(1, ch, 1, cfg.nb_erb // 4), one(1, ch, 1, cfg.nb_erb // 4),
                                       one(1, ch, 1, cfg.nb_erb // 2), one(1, ch, 1, cfg.nb_erb)),
         ["emb", "e3", "e2", "e1", "e0"], ["m"]),
        ("df_dec.onnx", net.df_dec, (one(1, 1, E), one(1, ch, 1, cfg.nb_df)), ["emb", "c0"], ["coefs"]),
    ]
    for name, module, args, ins, outs in nets:
        make_stateful(module)
        shapes = discover_states(module, args)
        export_stateful(module, args, ins, outs, shapes, os.path.join(out, "stateful", name))
        write_identity(os.path.join(out, "stateful", name), os.path.join(out, "identity", name))
        print(name, "states", shapes)

    graph = helper.make_graph([helper.make_node("Add", ["x", "x"], ["y"])], "trivial",
                              [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, 1])],
                              [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, 1])])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 12)])
    model.ir_version = 7
    onnx.save(model, os.path.join(out, "trivial.onnx"))


if __name__ == "__main__":
    main()
