import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from model import gru_forward  # noqa: E402


class GruSequenceTest(unittest.TestCase):
    """The hand-written GRU recurrence must match torch.nn.GRU in outputs and in every gradient."""

    def test_matches_torch_gru(self):
        torch.manual_seed(3)
        for B, T, I, H in ((1, 1, 3, 4), (3, 17, 8, 6), (2, 40, 16, 16)):
            with self.subTest(B=B, T=T, I=I, H=H):
                gru = torch.nn.GRU(I, H, batch_first=True).double()
                x = torch.randn(B, T, I, dtype=torch.float64, requires_grad=True)
                h0 = torch.randn(B, H, dtype=torch.float64, requires_grad=True)
                ref, _ = gru(x, h0[None])
                w = torch.randn_like(ref)
                grads_ref = torch.autograd.grad((ref * w).sum(), [x, h0, *gru.parameters()])
                out = gru_forward(gru, x, h0)
                grads = torch.autograd.grad((out * w).sum(), [x, h0, *gru.parameters()])
                torch.testing.assert_close(out, ref, rtol=1e-10, atol=1e-12)
                for a, b in zip(grads, grads_ref):
                    torch.testing.assert_close(a, b, rtol=1e-9, atol=1e-11)


if __name__ == "__main__":
    unittest.main()
