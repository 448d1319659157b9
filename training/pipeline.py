"""Frame-by-frame reference of the suppression core's frame pipeline, with the networks run in PyTorch.

Mirrors the C++ core step by step: silence gate (which lets the frames in flight out first, and runs its hold at a
fresh start), analysis into the two spectrum queues, 0 dB pass-through, features, encoder, local-SNR decision,
decoders, band gains on the spectrum conv_lookahead frames old, deep filter, post-filter, attenuation-limit blend and
overlap-add synthesis. Used to write fixtures for the C++ tests and by evaluate.py.
"""
import math
from collections import deque

import numpy as np
import torch

from dsp import DspState, F32

PI_F32 = F32(3.1415927)


def atten_lim_from_db(db):
    """None (no limit), or the linear limit 10^(-x/20) with x = |db|; 1.0 below 0.01 dB."""
    x = abs(float(db))
    if x >= 100:
        return None
    if x < 0.01:
        return F32(1.0)
    return F32(10 ** (-x / 20))


def post_filter(noisy, enhanced, beta):
    """Per-bin extra attenuation; groups of four values, the remainder (e.g. the Nyquist bin) untouched."""
    beta = F32(beta)
    n = min(len(noisy) // 4, len(enhanced) // 4) * 4
    y = enhanced.copy()
    xm = np.hypot(noisy[:n].real, noisy[:n].imag).astype(F32)
    ym = np.hypot(enhanced[:n].real, enhanced[:n].imag).astype(F32)
    with np.errstate(invalid="ignore", divide="ignore"):
        g = (ym / (xm + F32(1e-12))).astype(F32)
    g = np.where(np.isnan(g), F32(1.0), np.maximum(np.minimum(g, F32(1.0)), F32(1e-12))).astype(F32)
    g_sin = (g * np.sin(g * PI_F32 * F32(0.5)).astype(F32)).astype(F32)
    r = (g / g_sin).astype(F32)
    pf = (((F32(1.0) + beta) * g / (F32(1.0) + beta * r * r)) / g).astype(F32)
    y[:n] = (y[:n].real * pf) + 1j * (y[:n].imag * pf)
    return y.astype(np.complex64)


class FramePipeline:
    """One-channel frame pipeline around a `Sorvanto` network.

    The networks are causal, so running them over the whole sequence of processed frames at once gives the same
    outputs as one streaming step per frame; `process` therefore makes two passes over the signal."""

    def __init__(self, net, atten_lim_db=100.0, post_filter_beta=0.0, min_lsnr_db=-15.0, max_lsnr_erb_db=35.0,
                 max_lsnr_df_db=35.0):
        self.net = net.eval()
        cfg = net.cfg
        self.cfg = cfg
        self.atten_lim = atten_lim_from_db(atten_lim_db)
        self.post_filter_enabled = post_filter_beta > 0
        self.post_filter_beta = F32(post_filter_beta if post_filter_beta > 0 else 0.0)
        self.min_lsnr_db, self.max_lsnr_erb_db, self.max_lsnr_df_db = min_lsnr_db, max_lsnr_erb_db, max_lsnr_df_db
        self.lookahead = max(cfg.conv_lookahead, cfg.df_lookahead)

    @staticmethod
    def silent(frame):
        return F32(np.sum(frame.astype(F32) * frame.astype(F32), dtype=F32) / F32(len(frame))) < F32(1e-10)

    def frames_in_flight(self, fft_size=960, hop=480):
        """Silent frames after sound that still run: the analysis overlap, the longest wait in a spectrum queue and
        the synthesis overlap."""
        overlap = -(-fft_size // hop) - 1
        return overlap + max(max(self.lookahead, self.cfg.df_order) - 1, self.lookahead) + overlap

    def gate_hold_frames(self, hop=480):
        """Silent frames after sound that still run: the frames in flight and a hold of 300 ms."""
        return self.frames_in_flight(hop=hop) + 48000 * 3 // 10 // hop

    def gated(self, signal, hop=480):
        """Per frame: whether the silence gate skips it (silent, the sound before it, or the fresh start, has left the
        pipeline and the gate's hold has passed)."""
        out, left = [], self.gate_hold_frames(hop=hop)
        for t in range(len(signal) // hop):
            if self.silent(signal[t * hop:(t + 1) * hop]):
                out.append(left == 0)
                left = max(left - 1, 0)
            else:
                out.append(False)
                left = self.gate_hold_frames(hop=hop)
        return out

    def features(self, signal, hop=480):
        """Pass 1: which frames are processed, and their features [n, nb_erb] and complex [n, nb_df]."""
        st = DspState(nb_erb=self.cfg.nb_erb, nb_df=self.cfg.nb_df)
        processed, erb, spec = [], [], []
        gated = self.gated(signal, hop)
        for t in range(len(signal) // hop):
            frame = signal[t * hop:(t + 1) * hop]
            if gated[t] or self.atten_lim == F32(1.0):
                continue
            X = st.analyse_frame(frame)
            erb.append(st.mean_normalise(st.erb_energy_db(X)))
            spec.append(st.unit_normalise(X))
            processed.append(t)
        return processed, np.array(erb, F32).reshape(-1, self.cfg.nb_erb), \
            np.array(spec, np.complex64).reshape(-1, self.cfg.nb_df)

    @torch.no_grad()
    def networks(self, erb, spec):
        """Network outputs for the processed frames: lsnr [n], m [n, nb_erb], coefs [n, nb_df, 2 df_order]."""
        if len(erb) == 0:
            return np.zeros(0, F32), np.zeros((0, self.cfg.nb_erb), F32), np.zeros((0, self.cfg.nb_df, 10), F32)
        fe = torch.from_numpy(erb)[None, None]
        fs = torch.from_numpy(np.stack([spec.real, spec.imag]).astype(F32))[None]
        e0, e1, e2, e3, emb, c0, lsnr = self.net.enc(fe, fs)
        m = self.net.erb_dec(emb, e3, e2, e1, e0)
        coefs = self.net.df_dec(emb, c0)
        return lsnr[0, :, 0].numpy(), m[0, 0].numpy(), coefs[0].numpy()

    def process(self, signal, hop=480):
        """Returns (output samples, per-frame lsnr, dict of intermediates)."""
        cfg = self.cfg
        signal = np.asarray(signal, F32)
        processed, erb, spec = self.features(signal, hop)
        lsnr_all, m_all, coefs_all = self.networks(erb, spec)
        index = {t: i for i, t in enumerate(processed)}
        st = DspState(nb_erb=cfg.nb_erb, nb_df=cfg.nb_df)
        n_freqs = st.n_freqs
        order = cfg.df_order
        gain_q = deque([np.zeros(n_freqs, np.complex64) for _ in range(order + cfg.conv_lookahead)])
        df_q = deque([np.zeros(n_freqs, np.complex64) for _ in range(max(self.lookahead, order))])
        n_frames = len(signal) // hop
        out = np.zeros(n_frames * hop, F32)
        lsnrs = np.zeros(n_frames, F32)
        gated = self.gated(signal, hop)
        for t in range(n_frames):
            frame = signal[t * hop:(t + 1) * hop]
            if gated[t]:
                lsnrs[t] = -15.0
                continue
            gain_q.popleft()
            df_q.popleft()
            X = st.analyse_frame(frame)
            gain_q.append(X.copy())
            df_q.append(X.copy())
            if self.atten_lim == F32(1.0):
                out[t * hop:(t + 1) * hop] = frame
                lsnrs[t] = 35.0
                continue
            i = index[t]
            lsnr = F32(lsnr_all[i])
            gain_on = not (lsnr < self.min_lsnr_db) and not (lsnr > self.max_lsnr_erb_db)
            filter_on = not (lsnr > self.max_lsnr_df_db)
            if gain_on:
                mask = m_all[i]
            elif lsnr < self.min_lsnr_db:
                mask = np.zeros(cfg.nb_erb, F32)
            else:
                mask = None
            # A decoder that does not run keeps its streaming state; with the default thresholds and an lsnr
            # bounded to -15 .. 35 by the network every decoder runs on every processed frame, which is what the
            # whole-sequence network pass above assumes.
            pos = order - 1
            if mask is not None:
                gain_q[pos] = st.expand_band_gains(mask, gain_q[pos])
            Y = gain_q[pos].copy()
            if gain_on and filter_on:
                c = coefs_all[i].reshape(cfg.nb_df, order, 2)
                C = (c[..., 0] + 1j * c[..., 1]).astype(np.complex64)
                acc = np.zeros(cfg.nb_df, np.complex64)
                for tap in range(min(order, len(df_q))):
                    acc = (acc + df_q[tap][:cfg.nb_df] * C[:, tap]).astype(np.complex64)
                Y[:cfg.nb_df] = acc
            ref_pos = max(order - self.lookahead, 0) - 1
            if ref_pos < 0:
                raise RuntimeError("df_order must exceed the look-ahead")
            ref = df_q[ref_pos]
            if gain_on and self.post_filter_enabled:
                Y = post_filter(ref, Y, self.post_filter_beta)
            if self.atten_lim is not None:
                lim = self.atten_lim
                Y = (Y * np.complex64(F32(1.0) - lim) + ref * np.complex64(lim)).astype(np.complex64)
            out[t * hop:(t + 1) * hop] = st.synthesise_frame(Y)
            lsnrs[t] = lsnr
        return out, lsnrs, dict(processed=processed, feat_erb=erb, feat_spec=spec, lsnr=lsnr_all, m=m_all,
                                coefs=coefs_all)
