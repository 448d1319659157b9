"""The decoded-audio cache when several workers fill it at once."""
import multiprocessing as mp
import os
import sys
import tempfile
import unittest

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import data  # noqa: E402


def _fill(root, names, barrier, out):
    data.DATA, data.CACHE = root, os.path.join(root, "cache")
    barrier.wait()
    try:
        out.put([(len(x), float(x[len(x) // 2])) for x, _ in (data.cached_file(os.path.join(root, n)) for n in names)])
    except Exception as e:  # report to the parent instead of dying silently
        out.put(repr(e))


class Cache(unittest.TestCase):
    def test_workers_filling_the_cache_together_all_get_whole_entries(self):
        ctx = mp.get_context("fork")
        with tempfile.TemporaryDirectory() as root:
            names = [f"clip{i}.wav" for i in range(6)]
            for i, n in enumerate(names):
                sf.write(os.path.join(root, n), np.full(24000, 0.01 * (i + 1), np.float32), 24000)
            workers, barrier, out = 4, ctx.Barrier(4), ctx.Queue()
            procs = [ctx.Process(target=_fill, args=(root, names, barrier, out)) for _ in range(workers)]
            for p in procs:
                p.start()
            results = [out.get(timeout=60) for _ in procs]
            for p in procs:
                p.join()
            want = [(48000, 0.01 * (i + 1)) for i in range(len(names))]
            for r in results:
                self.assertIsInstance(r, list, r)
                np.testing.assert_allclose(r, want, rtol=1e-2)
            self.assertEqual(sorted(os.listdir(os.path.join(root, "cache"))),
                             sorted([n + ".npy" for n in names] + [n + ".npy.rate" for n in names]))


if __name__ == "__main__":
    unittest.main()
