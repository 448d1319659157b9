"""--freeze: the weights under a module stay as they start through a training step; a misspelt module is refused."""
import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from model import NetConfig, Sorvanto  # noqa: E402
from train import freeze  # noqa: E402


class Freeze(unittest.TestCase):
    def test_frozen_weights_do_not_move_and_the_rest_do(self):
        torch.manual_seed(0)
        net = Sorvanto(NetConfig())
        self.assertGreater(freeze(net, ["enc.emb_gru"]), 0)
        before = {n: p.detach().clone() for n, p in net.named_parameters()}
        opt = torch.optim.AdamW([p for p in net.parameters() if p.requires_grad], lr=1e-2, weight_decay=1e-4)
        loss = sum(p.square().sum() for p in net.parameters())
        loss.backward()
        opt.step()
        for n, p in net.named_parameters():
            moved = not torch.equal(p, before[n])
            self.assertEqual(moved, not n.startswith("enc.emb_gru"), n)

    def test_a_prefix_naming_no_weight_is_refused(self):
        with self.assertRaises(SystemExit):
            freeze(Sorvanto(NetConfig()), ["enc.emb_gruu"])
