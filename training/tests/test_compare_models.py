import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from compare_models import paired, paired_table  # noqa: E402


class PairedTest(unittest.TestCase):
    """A change counts only when the same items move together by more than their spread explains."""

    def test_verdicts(self):
        base = [10.0, 20.0, 30.0, 40.0, 50.0, 60.0]
        cases = (  # new items, higher is better, verdict
            ([b - 1.0 + 0.01 * i for i, b in enumerate(base)], True, "loss"),    # all lower by about 1 dB
            ([b + 1.0 + 0.01 * i for i, b in enumerate(base)], True, "win"),
            ([b - 1.0 + 0.01 * i for i, b in enumerate(base)], False, "win"),    # lower is better (noise left over)
            ([b + (3.0 if i % 2 else -3.2) for i, b in enumerate(base)], True, ""),  # mean -0.1 in a spread of 3
            (list(base), True, ""),
        )
        for new, higher, verdict in cases:
            with self.subTest(new=new, higher=higher):
                self.assertEqual(paired(base, new, higher)[2], verdict)

    def test_a_change_within_the_negligible_is_none(self):
        old = [10.0, 20.0, 30.0, 40.0]
        self.assertEqual(paired(old, [e - 0.05 for e in old], True, 0.1)[2], "")
        self.assertEqual(paired(old, [e - 0.15 for e in old], True, 0.1)[2], "loss")

    def test_too_few_or_mismatched_items_tell_nothing(self):
        for old, new in (([1.0, 2.0], [0.0, 1.0]), ([1.0, 2.0, 3.0], [1.0, 2.0]), (None, [1.0, 2.0, 3.0])):
            with self.subTest(old=old, new=new):
                self.assertIsNone(paired(old, new))

    def test_table_lists_a_loss_and_skips_results_without_items(self):
        speech = lambda d: {"speech": {lv: {"items": {"si_sdr": [x + d for x in (30.0, 31.0, 29.0, 32.0)],  # noqa: E731
                                                      "over3": [0.0] * 4}} for lv in ("-45", "-35", "-25", "-15")},
                            "stoi_items": {}}
        damage = {"actors": {"core": speech(0.0), "core-new": speech(-0.5)}}
        mixes = {"all": {"core": {"0": {"si_sdr": 1.0}}, "core-new": {"0": {"si_sdr": 1.0}}}}  # an earlier --json
        text = "\n".join(paired_table(damage, mixes, "core", "core-new"))
        self.assertIn("speech alone, actors, -45 dBFS: SI-SDR dB | 30.500 → 30.000 | -0.500 ± 0.000", text)
        self.assertIn("better beyond twice the standard error and the negligible (0)", text)


if __name__ == "__main__":
    unittest.main()
