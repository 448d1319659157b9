"""The three suppression networks: encoder, ERB-gain decoder and deep-filter coefficient decoder.

All of them are causal: the only time context comes from past-side zero padding in front of convolutions over time
and from forward GRUs, so a network run frame by frame gives the same outputs as the whole sequence at once. The
operators are restricted to what the streaming runtime implements (no normalisation layers, no Gemm: linear layers
always see 3-D input so they export as MatMul + Add).

Tensor layout is [batch, channels, time, frequency] for convolutions and [batch, time, features] otherwise.
"""
from dataclasses import dataclass, asdict

import torch
from torch import nn

LSNR_MIN, LSNR_MAX = -15.0, 35.0


@dataclass
class NetConfig:
    nb_erb: int = 32
    nb_df: int = 96
    conv_ch: int = 64
    gru_hidden: int = 256
    df_order: int = 5
    conv_lookahead: int = 2
    df_lookahead: int = 2
    lin_groups: int = 16
    gru_groups: int = 8
    # further recurrent layers in each decoder, each added as a residual that starts out passing its input through
    dec_gru_extra: int = 0
    # width of one more such layer after those, in one decoder only (0: none); narrower layers cost less per frame
    erb_gru_narrow: int = 0
    df_gru_narrow: int = 0
    # one such layer of this width after the encoder's GRU (0: none): the embedding both decoders and the
    # local SNR estimate read
    enc_gru_narrow: int = 0

    @property
    def emb_dim(self):
        return self.conv_ch * self.nb_erb // 4

    def as_dict(self):
        return asdict(self)


class CausalConv(nn.Module):
    """Conv2d over (time, freq): time kernel kt with kt-1 past frames of zero padding, freq padding kf // 2."""

    def __init__(self, cin, cout, kt, kf, fstride=1, act=True, bias=True):
        super().__init__()
        self.pad = nn.ConstantPad2d((0, 0, kt - 1, 0), 0.0) if kt > 1 else None
        self.conv = nn.Conv2d(cin, cout, (kt, kf), stride=(1, fstride), padding=(0, kf // 2), bias=bias)
        self.act = nn.ReLU() if act else None

    def forward(self, x):
        if self.pad is not None:
            x = self.pad(x)
        x = self.conv(x)
        return self.act(x) if self.act is not None else x


class FreqUpConv(nn.Module):
    """Transposed conv doubling the frequency axis (no time context)."""

    def __init__(self, ch, act=True):
        super().__init__()
        self.conv = nn.ConvTranspose2d(ch, ch, (1, 3), stride=(1, 2), padding=(0, 1), output_padding=(0, 1))
        self.act = nn.ReLU() if act else None

    def forward(self, x):
        x = self.conv(x)
        return self.act(x) if self.act is not None else x


class GroupedLinear(nn.Module):
    """Block-diagonal linear layer over the last axis: groups independent [in/g -> out/g] maps (Einsum)."""

    def __init__(self, cin, cout, groups):
        super().__init__()
        assert cin % groups == 0 and cout % groups == 0
        self.groups, self.gin, self.gout = groups, cin // groups, cout // groups
        self.weight = nn.Parameter(torch.empty(groups, self.gin, self.gout))
        nn.init.kaiming_uniform_(self.weight.view(groups * self.gin, self.gout).t(), a=5 ** 0.5)

    def forward(self, x):
        B, T, _ = x.shape
        x = x.reshape(B, T, self.groups, self.gin)
        x = torch.einsum("btgi,gio->btgo", x, self.weight)
        return x.reshape(B, T, self.groups * self.gout)


class _GruSequence(torch.autograd.Function):
    """The recurrent half of a GRU over a whole sequence, with the input projection done beforehand.

    Same arithmetic as torch.nn.GRU (gate order r, z, n; the reset gate scales the hidden projection including its
    bias). Autograd through nn.GRU on the CPU accumulates the recurrent weight gradient one time step at a time
    (a matrix product and a full-matrix add per step); here the backward pass keeps the per-step gate gradients
    and forms the weight gradient with one product over all steps, which roughly halves a training step."""

    @staticmethod
    def forward(ctx, gi, h0, w_hh, b_hh):
        # gi [B,T,3H] input projections with input bias; h0 [B,H]
        B, T, H3 = gi.shape
        H = H3 // 3
        hs = gi.new_empty(B, T, H)
        rs, zs, ns, ghn = (gi.new_empty(B, T, H) for _ in range(4))
        h = h0
        wt = w_hh.t()
        for t in range(T):
            gh = torch.addmm(b_hh, h, wt)
            g = gi[:, t]
            r = torch.sigmoid(g[:, :H] + gh[:, :H])
            z = torch.sigmoid(g[:, H:2 * H] + gh[:, H:2 * H])
            n = torch.tanh(g[:, 2 * H:] + r * gh[:, 2 * H:])
            h = n + z * (h - n)
            hs[:, t], rs[:, t], zs[:, t], ns[:, t], ghn[:, t] = h, r, z, n, gh[:, 2 * H:]
        ctx.save_for_backward(h0, w_hh, hs, rs, zs, ns, ghn)
        return hs

    @staticmethod
    def backward(ctx, dhs):
        h0, w_hh, hs, rs, zs, ns, ghn = ctx.saved_tensors
        B, T, H = hs.shape
        hprev = torch.cat([h0[:, None], hs[:, :-1]], 1)
        dgi = hs.new_empty(B, T, 3 * H)
        dgh = hs.new_empty(B, T, 3 * H)
        dh = torch.zeros_like(h0)
        for t in range(T - 1, -1, -1):
            dh = dh + dhs[:, t]
            r, z, n = rs[:, t], zs[:, t], ns[:, t]
            dn = dh * (1 - z) * (1 - n * n)
            dz = dh * (hprev[:, t] - n) * z * (1 - z)
            dr = dn * ghn[:, t] * r * (1 - r)
            dgi[:, t, :H], dgi[:, t, H:2 * H], dgi[:, t, 2 * H:] = dr, dz, dn
            dgh[:, t, :H], dgh[:, t, H:2 * H], dgh[:, t, 2 * H:] = dr, dz, dn * r
            dh = dh * z + dgh[:, t] @ w_hh
        flat = dgh.reshape(B * T, 3 * H)
        dw = flat.t() @ hprev.reshape(B * T, H)
        return dgi, dh, dw, flat.sum(0)


def gru_forward(gru: nn.GRU, x, h0=None):
    """Output sequence of a single-layer, batch-first, forward nn.GRU, computed by _GruSequence."""
    B = x.shape[0]
    gi = torch.nn.functional.linear(x, gru.weight_ih_l0, gru.bias_ih_l0)
    if h0 is None:
        h0 = x.new_zeros(B, gru.hidden_size)
    return _GruSequence.apply(gi, h0, gru.weight_hh_l0, gru.bias_hh_l0)


def _run_gru(gru: nn.GRU, x):
    if torch.jit.is_tracing() or torch.onnx.is_in_onnx_export():
        return gru(x)[0]                 # exports as one GRU node
    return gru_forward(gru, x)


class SqueezedGru(nn.Module):
    """Grouped linear squeeze to the GRU width, a forward GRU, `extra` further GRUs each added as a residual
    through a grouped linear map, then one of width `narrow` the same way (if `narrow`), and an optional grouped
    linear expansion.

    The residual maps start at zero, so a network with further layers computes exactly what the same network
    without them does, and training from such weights starts where they left off."""

    def __init__(self, cin, hidden, cout, groups, extra=0, narrow=0):
        super().__init__()
        self.squeeze = GroupedLinear(cin, hidden, groups)
        self.gru = nn.GRU(hidden, hidden, batch_first=True)
        widths = [hidden] * extra + ([narrow] if narrow else [])
        self.more = nn.ModuleList(nn.GRU(hidden, w, batch_first=True) for w in widths)
        self.more_out = nn.ModuleList(GroupedLinear(w, hidden, groups) for w in widths)
        for lin in self.more_out:
            nn.init.zeros_(lin.weight)
        self.expand = GroupedLinear(hidden, cout, groups) if cout else None

    def forward(self, x):
        x = _run_gru(self.gru, torch.relu(self.squeeze(x)))
        for gru, out in zip(self.more, self.more_out):
            x = x + out(_run_gru(gru, x))
        if self.expand is not None:
            x = torch.relu(self.expand(x))
        return x


class Encoder(nn.Module):
    """feat_erb [B,1,T,nb_erb], feat_spec [B,2,T,nb_df] -> e0, e1, e2, e3, emb, c0, lsnr."""

    def __init__(self, cfg: NetConfig):
        super().__init__()
        ch = cfg.conv_ch
        self.erb_conv0 = CausalConv(1, ch, 3, 3)
        self.erb_conv1 = CausalConv(ch, ch, 1, 3, fstride=2)
        self.erb_conv2 = CausalConv(ch, ch, 1, 3, fstride=2)
        self.erb_conv3 = CausalConv(ch, ch, 1, 3)
        self.df_conv0 = CausalConv(2, ch, 3, 3)
        self.df_conv1 = CausalConv(ch, ch, 1, 3, fstride=2)
        self.df_fc_emb = GroupedLinear(ch * cfg.nb_df // 2, cfg.emb_dim, cfg.lin_groups)
        self.emb_gru = SqueezedGru(cfg.emb_dim, cfg.gru_hidden, cfg.emb_dim, cfg.gru_groups, 0, cfg.enc_gru_narrow)
        self.lsnr_fc = nn.Linear(cfg.emb_dim, 1)

    def forward(self, feat_erb, feat_spec):
        e0 = self.erb_conv0(feat_erb)
        e1 = self.erb_conv1(e0)
        e2 = self.erb_conv2(e1)
        e3 = self.erb_conv3(e2)
        c0 = self.df_conv0(feat_spec)
        c1 = self.df_conv1(c0)
        B, C, T, F = c1.shape
        cemb = torch.relu(self.df_fc_emb(c1.permute(0, 2, 1, 3).reshape(B, T, C * F)))
        B, C, T, F = e3.shape
        emb = e3.permute(0, 2, 1, 3).reshape(B, T, C * F) + cemb
        emb = self.emb_gru(emb)
        lsnr = torch.sigmoid(self.lsnr_fc(emb)) * (LSNR_MAX - LSNR_MIN) + LSNR_MIN
        return e0, e1, e2, e3, emb, c0, lsnr


class ErbDecoder(nn.Module):
    """emb, e3, e2, e1, e0 -> m [B,1,T,nb_erb], band gains in 0..1."""

    def __init__(self, cfg: NetConfig):
        super().__init__()
        ch = cfg.conv_ch
        self.ch, self.f8 = ch, cfg.nb_erb // 4
        self.emb_gru = SqueezedGru(cfg.emb_dim, cfg.gru_hidden, cfg.emb_dim, cfg.gru_groups, cfg.dec_gru_extra,
                                   cfg.erb_gru_narrow)
        self.conv3p = CausalConv(ch, ch, 1, 1)
        self.convt3 = CausalConv(ch, ch, 1, 3)
        self.conv2p = CausalConv(ch, ch, 1, 1)
        self.convt2 = FreqUpConv(ch)
        self.conv1p = CausalConv(ch, ch, 1, 1)
        self.convt1 = FreqUpConv(ch)
        self.conv0p = CausalConv(ch, ch, 1, 1)
        self.conv0_out = CausalConv(ch, 1, 1, 3, act=False)

    def forward(self, emb, e3, e2, e1, e0):
        B, T, _ = emb.shape
        x = self.emb_gru(emb).reshape(B, T, self.ch, self.f8).permute(0, 2, 1, 3)
        x = self.convt3(self.conv3p(e3) + x)
        x = self.convt2(self.conv2p(e2) + x)
        x = self.convt1(self.conv1p(e1) + x)
        return torch.sigmoid(self.conv0_out(self.conv0p(e0) + x))


class DfDecoder(nn.Module):
    """emb, c0 -> coefs [B,T,nb_df,2*df_order]: per bin, df_order complex taps (real, imaginary interleaved)."""

    def __init__(self, cfg: NetConfig):
        super().__init__()
        self.nb_df, self.out_ch = cfg.nb_df, 2 * cfg.df_order
        self.df_gru = SqueezedGru(cfg.emb_dim, cfg.gru_hidden, 0, cfg.gru_groups, cfg.dec_gru_extra,
                                  cfg.df_gru_narrow)
        self.df_out = nn.Linear(cfg.gru_hidden, cfg.nb_df * self.out_ch)
        self.df_convp = CausalConv(cfg.conv_ch, self.out_ch, 5, 1, act=False)
        # Start near "pass the target frame half-way": the tap that reads the frame the gains apply to.
        with torch.no_grad():
            self.df_out.weight.mul_(0.1)
            bias = self.df_out.bias.view(cfg.nb_df, self.out_ch)
            bias.zero_()
            lookahead = max(cfg.conv_lookahead, cfg.df_lookahead)
            target_tap = max(cfg.df_order, lookahead) - 1 - cfg.conv_lookahead
            bias[:, 2 * target_tap] = 0.5

    def forward(self, emb, c0):
        B, T, _ = emb.shape
        c = torch.tanh(self.df_out(self.df_gru(emb))).reshape(B, T, self.nb_df, self.out_ch)
        p = self.df_convp(c0).permute(0, 2, 3, 1)                     # [B, T, nb_df, out_ch]
        return c + p


def post_filter(spec, noisy, beta):
    """The core's post-filter on a batch of spectra, differentiable: every bin but the last (the Nyquist bin,
    which the core's groups of four leave out) is scaled by (1 + beta) / (1 + beta / sin^2(g pi / 2)), g being
    its gain |spec| / |noisy| capped at 1. spec and noisy complex [B, T, F], aligned frame by frame (the core's
    noisy reference is the frame being enhanced).

    Written as (1 + beta) s^2 / (s^2 + beta) with s = sin(g pi / 2), which keeps the gradient finite at g = 0."""
    if beta <= 0:
        return spec
    low = spec[..., :-1]
    g = torch.clamp(low.abs() / (noisy[..., :-1].abs() + 1e-12), max=1.0)
    s2 = torch.sin(g * (torch.pi / 2)) ** 2
    pf = (1.0 + beta) * s2 / (s2 + beta)
    return torch.cat([low * pf, spec[..., -1:]], -1)


class Sorvanto(nn.Module):
    """The three networks together, plus the offline form of the frame pipeline used for training.

    The offline pipeline reproduces what the streaming core does: the gains computed at frame t apply to the
    spectrum conv_lookahead frames older, and the deep filter of frame t combines the df_order most recent spectra
    (tap 0 the oldest) into the low bins of that same older spectrum.
    """

    def __init__(self, cfg: NetConfig = NetConfig()):
        super().__init__()
        self.cfg = cfg
        self.enc = Encoder(cfg)
        self.erb_dec = ErbDecoder(cfg)
        self.df_dec = DfDecoder(cfg)

    def forward(self, spec, feat_erb, feat_spec, bands):
        """spec complex [B,T,F]; features as the encoder takes them; bands [nb_erb, F] 0/1.

        Returns enhanced spectrum [B,T,F] (aligned with spec: output frame t estimates clean frame t), the band
        gains m [B,T,nb_erb] (aligned the same way) and lsnr [B,T] (at the encoder's own frame)."""
        m, coefs, lsnr = self.estimate(feat_erb, feat_spec)
        return self.enhance(spec, m, coefs, bands), m, lsnr

    def estimate(self, feat_erb, feat_spec):
        """The networks' outputs, shifted to the spectrum frame they apply to: band gains m [B,T,nb_erb],
        deep-filter coefficients [B,T,nb_df,2*order] (interleaved real, imaginary per tap) and lsnr [B,T]."""
        cfg = self.cfg
        e0, e1, e2, e3, emb, c0, lsnr = self.enc(feat_erb, feat_spec)
        m = self.erb_dec(emb, e3, e2, e1, e0)[:, 0]                    # [B,T,E]
        coefs = self.df_dec(emb, c0)                                   # [B,T,nb_df,2*order]
        la = cfg.conv_lookahead
        B = m.shape[0]
        # shift network outputs back by the look-ahead: frame t's outputs apply to spectrum t - la
        m = torch.cat([m[:, la:], m.new_ones(B, la, m.shape[-1])], 1) if la else m
        coefs = torch.cat([coefs[:, la:], coefs.new_zeros(B, la, *coefs.shape[2:])], 1) if la else coefs
        return m, coefs, lsnr[..., 0]

    def enhance(self, spec, m, coefs, bands):
        """Band gains above the deep-filter bins, the deep filter below them. Linear in spec, so the gains of a
        mixture may be applied to its speech and its noise separately."""
        cfg = self.cfg
        la, order = cfg.conv_lookahead, cfg.df_order
        B, T, F = spec.shape
        gained = spec * (m @ bands)
        # deep filter: the df queue holds the qlen newest spectra; tap i reads the spectrum that is
        # conv_lookahead - (qlen - 1) + i frames after the target frame.
        qlen = max(order, max(la, cfg.df_lookahead))
        left, right = qlen - 1 - la, max(0, la - qlen + order)
        low = spec[..., :cfg.nb_df]
        padded = torch.cat([low.new_zeros(B, left, cfg.nb_df), low, low.new_zeros(B, right, cfg.nb_df)], 1)
        c = torch.complex(coefs[..., 0::2], coefs[..., 1::2])          # [B,T,nb_df,order]
        y = torch.zeros_like(low)
        for i in range(order):
            y = y + padded[:, i:i + T] * c[..., i]
        return torch.cat([y, gained[..., cfg.nb_df:]], -1)
