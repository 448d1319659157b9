import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from model import NetConfig, Sorvanto, gru_forward  # noqa: E402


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


class FurtherLayersTest(unittest.TestCase):
    """Weights without the further GRUs (decoders, encoder), loaded into a network with them, compute what they
    computed: a run started from them begins where they left off, and the new layers still get a gradient."""

    def test_new_layers_start_as_pass_through(self):
        small = dict(nb_erb=8, nb_df=8, conv_ch=8, gru_hidden=16, lin_groups=4, gru_groups=2)
        torch.manual_seed(7)
        old = Sorvanto(NetConfig(**small, dec_gru_extra=1)).eval()
        feat_erb, feat_spec = torch.randn(2, 1, 12, 8), torch.randn(2, 2, 12, 8)
        for more in (dict(dec_gru_extra=2), dict(dec_gru_extra=1, erb_gru_narrow=4),
                     dict(dec_gru_extra=1, df_gru_narrow=6), dict(dec_gru_extra=1, enc_gru_narrow=4)):
            with self.subTest(**more):
                new = Sorvanto(NetConfig(**small, **more)).eval()
                missing, unexpected = new.load_state_dict(old.state_dict(), strict=False)
                self.assertFalse(unexpected)
                self.assertTrue(missing and all(".more" in k for k in missing))
                ref = old.estimate(feat_erb, feat_spec)
                out = new.estimate(feat_erb, feat_spec)
                for a, b in zip(out, ref):
                    torch.testing.assert_close(a, b, rtol=0, atol=0)
                sum(o.square().sum() for o in out).backward()
                grads = [p.grad for k, p in new.named_parameters() if k in missing and "more_out" in k]
                self.assertTrue(grads and all(g is not None and g.abs().sum() > 0 for g in grads))


if __name__ == "__main__":
    unittest.main()
