import os
import sys
import unittest

import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from model import SqueezedGru  # noqa: E402
from soup import soup  # noqa: E402


class SoupTest(unittest.TestCase):
    """The ends of the line are the two networks themselves, also when only the second has further GRUs."""

    def test_ends_compute_what_each_network_computes(self):
        # (the first network's further layers, the second's): a full-width one, then a narrower one
        for more_a, more_b in (({}, dict(extra=1)), (dict(extra=1), dict(extra=1, narrow=4)),
                               ({}, dict(narrow=6))):
            torch.manual_seed(5)
            a = SqueezedGru(16, 8, 16, 2, **more_a)
            b = SqueezedGru(16, 8, 16, 2, **more_b)
            with torch.no_grad():
                for p in list(a.more_out.parameters()) + list(b.more_out.parameters()):
                    p.normal_()  # trained residual maps are not zero
            x = torch.randn(3, 11, 16)
            for alpha, ref in ((1.0, a), (0.0, b)):
                with self.subTest(a=more_a, b=more_b, alpha=alpha):
                    net = SqueezedGru(16, 8, 16, 2, **more_b)
                    net.load_state_dict(soup(a.state_dict(), b.state_dict(), alpha))
                    torch.testing.assert_close(net(x), ref(x), rtol=1e-5, atol=1e-6)

    def test_a_part_takes_its_own_share(self):
        a = {"enc.gru.w": torch.zeros(2), "enc.gru2.w": torch.zeros(2), "enc.gru.inner.w": torch.zeros(2),
             "dec.w": torch.zeros(2)}
        b = {k: torch.ones(2) for k in a}
        out = soup(a, b, 0.2, {"enc.gru": 0.5, "enc.gru.inner": 1.0})
        # enc.gru2 is not under enc.gru: whole name components, the longest prefix winning
        for k, share in (("enc.gru.w", 0.5), ("enc.gru2.w", 0.2), ("enc.gru.inner.w", 1.0), ("dec.w", 0.2)):
            with self.subTest(k=k):
                torch.testing.assert_close(out[k], torch.full((2,), 1.0 - share))
        with self.assertRaisesRegex(ValueError, "enc.gr"):
            soup(a, b, 0.2, {"enc.gr": 0.5})  # a misspelt module must not give a plain soup

    def test_refuses_a_network_with_weights_the_other_lacks(self):
        with self.assertRaises(ValueError):
            soup(SqueezedGru(16, 8, 16, 2, extra=1).state_dict(), SqueezedGru(16, 8, 16, 2).state_dict(), 0.5)


if __name__ == "__main__":
    unittest.main()
