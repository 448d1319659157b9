"""A published non-intrusive speech-quality estimator (P.835: signal, background and overall scores), run in torch.

The estimator's ONNX file lies in ../shared/metrics/dnsmos/. Debian's onnx package has no runtime, so its one graph
is written out here with the weights read from the file: 9.01 s of 16 kHz audio are cut into 900 frames of 320
samples (hop 160), a DFT by convolution gives the log10 power spectrum (900 x 161), seven 3x3 convolutions with
ReLU and three 2x2 max-pools lead to a global max and three dense layers. It needs no clean reference, which makes
it the check for speech whose references carry their own background.

The three numbers are the network's raw outputs on its 1 ... 5 scale, without the published per-score calibration
polynomials; compare methods with them, not with published tables.
"""
import os

import numpy as np
import onnx
import torch
import torch.nn.functional as F
from onnx import numpy_helper
from scipy import signal

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "metrics", "dnsmos", "DNSMOS_sig_bak_ovr.onnx"))
RATE = 16000
SAMPLES = 144160            # 900 frames of 320 with hop 160
CONVS = ("conv2d", "conv2d_1", "conv2d_2", "conv2d_3", "conv2d_4", "conv2d_5", "conv2d_6")
POOL_AFTER = ("conv2d_3", "conv2d_4", "conv2d_5")


class Estimator:
    def __init__(self, path=MODEL):
        w = {i.name: torch.from_numpy(numpy_helper.to_array(i).copy()) for i in onnx.load(path).graph.initializer}
        self.dft_re = w["time2freq/stft-real/kernel:0"][:, :, 0]          # [161, 320]
        self.dft_im = w["time2freq/stft-imag/kernel:0"][:, :, 0]
        self.convs = [(w[f"{c}/kernel:0"], w[f"{c}/bias:0"], c in POOL_AFTER) for c in CONVS]
        d = "mos_estimator_logpow/"
        self.dense = [(w[d + f"{k}/MatMul/ReadVariableOp/resource:0"], w[d + f"{k}/BiasAdd/ReadVariableOp/resource:0"])
                      for k in ("dense", "dense_1", "dense_3")]

    @torch.no_grad()
    def raw(self, clips16k):
        """[N, SAMPLES] float32 at 16 kHz -> [N, 3] (signal, background, overall)."""
        x = torch.as_tensor(np.asarray(clips16k, np.float32))
        frames = torch.cat([x[:, :144000].reshape(-1, 900, 160), x[:, 160:].reshape(-1, 900, 160)], dim=2)
        power = (frames @ self.dft_re.T) ** 2 + (frames @ self.dft_im.T) ** 2
        h = torch.log10(torch.clamp(power, min=1e-12))[:, None]              # [N, 1, 900, 161]
        for kernel, bias, pool in self.convs:
            h = F.relu(F.conv2d(h, kernel, bias, padding=1))
            if pool:
                h = F.max_pool2d(h, 2)
        h = h.amax(dim=(2, 3))
        for i, (m, b) in enumerate(self.dense):
            h = h @ m + b
            if i < len(self.dense) - 1:
                h = F.relu(h)
        return h.numpy()

    def scores(self, clips, rate=48000, batch=8):
        """Clips at `rate` -> [N, 3]; each is resampled to 16 kHz and repeated (or cut) to the 9.01 s the
        estimator takes."""
        out = []
        for i in range(0, len(clips), batch):
            prepared = []
            for y in clips[i:i + batch]:
                y16 = signal.resample_poly(np.asarray(y, np.float64), RATE, rate).astype(np.float32)
                prepared.append(np.resize(y16, SAMPLES) if len(y16) else np.zeros(SAMPLES, np.float32))
            out.append(self.raw(np.stack(prepared)))
        return np.concatenate(out) if out else np.zeros((0, 3), np.float32)


def available():
    return os.path.exists(MODEL)
