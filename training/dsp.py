"""Signal processing of the suppression core, mirrored in Python.

Two flavours live here:

* `DspState`: a frame-by-frame single-precision mirror of the C++ per-channel state (analysis, ERB energy with
  running-mean normalisation, complex features with running-magnitude normalisation, band-gain expansion, synthesis).
  It is the reference for the C++ fixtures and for `pipeline.py`.
* Batched torch functions (`stft`, `istft`, `erb_features`, `spec_features`) that compute the same quantities over
  whole signals for training. They agree with `DspState` to float rounding.
"""
import math

import numpy as np
import torch

SR = 48000
FFT_SIZE = 960
HOP_SIZE = 480
NB_ERB = 32
NB_DF = 96
MIN_NB_ERB_FREQS = 2
N_FREQS = FFT_SIZE // 2 + 1
NORM_ALPHA = np.float32(0.99)

F32 = np.float32


def vorbis_window(fft_size=FFT_SIZE):
    """window[k] = sin(pi/2 * sin^2((k + 0.5) * (pi/2) / (fft_size / 2))), computed in double, stored single."""
    half = fft_size // 2
    k = np.arange(fft_size, dtype=np.float64)
    s = np.sin((k + 0.5) * (math.pi / 2) / half)
    return np.sin(math.pi / 2 * s * s).astype(F32)


def analysis_gain(fft_size=FFT_SIZE, hop_size=HOP_SIZE):
    """1 / (fft_size^2 / (2 hop_size)); the integer product first, the division in single precision."""
    return F32(1.0) / (F32(fft_size * fft_size) / F32(2 * hop_size))


def erb_layout(sr=SR, fft_size=FFT_SIZE, nb_bands=NB_ERB, min_nb_freqs=MIN_NB_ERB_FREQS):
    """Number of bins per ERB band, lowest band first; adds up to fft_size / 2 + 1."""
    freq_width = F32(sr) / F32(fft_size)
    nyquist = F32(sr // 2)
    erb_high = F32(9.265) * F32(np.log1p(nyquist / F32(228.84552)))
    step = erb_high / F32(nb_bands)
    widths = []
    prev_edge = 0
    carry = 0
    for i in range(1, nb_bands + 1):
        f = F32(228.84552) * (F32(np.exp(F32(i) * step / F32(9.265))) - F32(1.0))
        x = float(f / freq_width)
        edge = int(math.floor(x + 0.5)) if x >= 0 else 0
        raw = edge - prev_edge - carry
        if raw < min_nb_freqs:
            widths.append(min_nb_freqs)
            carry = min_nb_freqs - raw
        else:
            widths.append(raw)
            carry = 0
        prev_edge = edge
    widths[-1] += 1
    n_freqs = fft_size // 2 + 1
    total = sum(widths)
    if total != n_freqs:
        widths[-1] += n_freqs - total
    if widths[-1] < 0:
        raise ValueError("ERB layout has no valid result for this configuration")
    return np.array(widths, dtype=np.int64)


def calc_norm_alpha(sr=SR, hop_size=HOP_SIZE, tau=1.0):
    a0 = F32(np.exp(F32(-F32(hop_size) / F32(sr)) / F32(tau)))
    for p in range(3, 10):
        scale = F32(10 ** p)
        n = math.floor(float(a0 * scale) + 0.5)
        a = F32(n) / scale
        if a < 1.0:
            return a
    raise ValueError("normalisation time constant too long")


def mean_norm_init(nb_erb=NB_ERB):
    step = F32(30.0) / F32(nb_erb - 1)
    return np.array([F32(-60.0) - F32(i) * step for i in range(nb_erb)], dtype=F32)


def unit_norm_init(nb_df=NB_DF):
    step = F32(0.0009) / F32(nb_df - 1)
    return np.array([F32(0.001) - F32(i) * step for i in range(nb_df)], dtype=F32)


def band_matrix(widths, n_freqs=N_FREQS):
    """[n_bands, n_freqs] 0/1 matrix that spreads band values onto bins."""
    m = np.zeros((len(widths), n_freqs), dtype=F32)
    start = 0
    for b, w in enumerate(widths):
        m[b, start:start + w] = 1.0
        start += w
    return m


class DspState:
    """Frame-by-frame mirror of one channel's analysis, feature and synthesis state (single precision)."""

    def __init__(self, sr=SR, fft_size=FFT_SIZE, hop_size=HOP_SIZE, nb_erb=NB_ERB, min_nb_erb_freqs=MIN_NB_ERB_FREQS,
                 nb_df=NB_DF, norm_alpha=NORM_ALPHA):
        assert hop_size * 2 <= fft_size, "assertion failed: hop_size * 2 <= fft_size"
        self.fft_size, self.hop_size, self.nb_df = fft_size, hop_size, nb_df
        self.n_freqs = fft_size // 2 + 1
        self.window = vorbis_window(fft_size)
        self.analysis_gain = analysis_gain(fft_size, hop_size)
        self.erb_widths = erb_layout(sr, fft_size, nb_erb, min_nb_erb_freqs)
        self.analysis_overlap = np.zeros(fft_size - hop_size, F32)
        self.synthesis_overlap = np.zeros(fft_size - hop_size, F32)
        self.mean_norm_state = mean_norm_init(nb_erb)
        self.unit_norm_state = unit_norm_init(nb_df)
        self.alpha = F32(norm_alpha)

    def analyse_frame(self, frame):
        """hop_size samples in, n_freqs complex64 bins out."""
        frame = np.asarray(frame, F32)
        L = self.fft_size - self.hop_size
        buf = np.concatenate([self.analysis_overlap * self.window[:L], frame * self.window[L:]]).astype(F32)
        if L > self.hop_size:
            self.analysis_overlap = np.concatenate([self.analysis_overlap[self.hop_size:], frame]).astype(F32)
        else:
            self.analysis_overlap = frame[-L:].copy()
        spec = np.fft.rfft(buf.astype(np.float64))
        re = spec.real.astype(F32) * self.analysis_gain
        im = spec.imag.astype(F32) * self.analysis_gain
        return (re + 1j * im).astype(np.complex64)

    def erb_energy_db(self, spec):
        out = np.zeros(len(self.erb_widths), F32)
        start = 0
        for b, w in enumerate(self.erb_widths):
            if w > 0:
                k = F32(1.0) / F32(w)
                acc = F32(0.0)
                for x in spec[start:start + w]:
                    acc = F32(acc + (F32(x.real) * F32(x.real) + F32(x.imag) * F32(x.imag)) * k)
                out[b] = acc
            start += w
        return (F32(10.0) * np.log10(out + F32(1e-10))).astype(F32)

    def mean_normalise(self, feat):
        a = self.alpha
        self.mean_norm_state = (self.mean_norm_state * a + feat * (F32(1.0) - a)).astype(F32)
        return ((feat - self.mean_norm_state) / F32(40.0)).astype(F32)

    def unit_normalise(self, spec):
        x = spec[:self.nb_df].astype(np.complex64)
        mag = np.hypot(x.real, x.imag).astype(F32)
        a = self.alpha
        self.unit_norm_state = (self.unit_norm_state * a + mag * (F32(1.0) - a)).astype(F32)
        d = np.sqrt(self.unit_norm_state).astype(F32)
        return ((x.real / d).astype(F32) + 1j * (x.imag / d).astype(F32)).astype(np.complex64)

    def expand_band_gains(self, gains, spec):
        start = 0
        out = spec.copy()
        for b, w in enumerate(self.erb_widths[:len(gains)]):
            out[start:start + w] = (out[start:start + w].real * F32(gains[b])
                                    + 1j * (out[start:start + w].imag * F32(gains[b])))
            start += w
        return out.astype(np.complex64)

    def synthesise_frame(self, spec):
        spec = np.asarray(spec, np.complex128).copy()
        spec[0] = spec[0].real
        spec[-1] = spec[-1].real
        x = (np.fft.irfft(spec, n=self.fft_size) * self.fft_size).astype(F32) * self.window
        L = self.fft_size - self.hop_size
        h = self.hop_size
        out = (x[:h] + self.synthesis_overlap[:h]).astype(F32)
        if L > h:
            tail = np.concatenate([self.synthesis_overlap[h:], np.zeros(h, F32)])
            tail[:L - h] += x[h:L]
            tail[L - h:] = x[L:]
            self.synthesis_overlap = tail.astype(F32)
        else:
            self.synthesis_overlap = x[L:].copy()
        return out


# ---------------------------------------------------------------------------------------------------------------
# Batched torch versions for training (hop 480, fft 960; 50 % overlap).

class TorchDsp:
    """Whole-signal analysis, features and synthesis matching `DspState`, on batched torch tensors."""

    def __init__(self, norm_alpha=float(NORM_ALPHA)):
        self.window = torch.from_numpy(vorbis_window())
        self.gain = float(analysis_gain())
        self.widths = erb_layout()
        self.bands = torch.from_numpy(band_matrix(self.widths))          # [32, 481]
        self.band_mean = self.bands / self.bands.sum(1, keepdim=True)    # averaging weights
        self.alpha = norm_alpha

    def stft(self, x):
        """x [B, N] (N multiple of hop) -> complex [B, T, 481], T = N / hop; frame t ends at sample (t+1)*hop."""
        B, N = x.shape
        x = torch.cat([x.new_zeros(B, FFT_SIZE - HOP_SIZE), x], 1)
        frames = x.unfold(1, FFT_SIZE, HOP_SIZE) * self.window
        return torch.fft.rfft(frames, dim=-1) * self.gain

    def istft(self, spec):
        """complex [B, T, 481] -> [B, T*hop]: overlap-add; frame t of output = second half of t-1 + first of t."""
        x = torch.fft.irfft(spec, n=FFT_SIZE, dim=-1) * FFT_SIZE * self.window   # [B, T, 960]
        first, second = x[..., :HOP_SIZE], x[..., HOP_SIZE:]
        prev = torch.cat([torch.zeros_like(second[:, :1]), second[:, :-1]], 1)
        return (first + prev).reshape(x.shape[0], -1)

    def erb_db(self, spec):
        power = spec.real ** 2 + spec.imag ** 2
        return 10.0 * torch.log10(power @ self.band_mean.t() + 1e-10)    # [B, T, 32]

    @staticmethod
    def _ema(x, init, alpha):
        """Running mean over axis 1: s_t = a s_{t-1} + (1-a) x_t, with s_{-1} = init (broadcast). Returns all s_t."""
        B, T, F = x.shape
        out = torch.empty_like(x)
        s = init.expand(B, F).to(x.dtype)
        for t in range(T):
            s = s * alpha + x[:, t] * (1 - alpha)
            out[:, t] = s
        return out

    def erb_features(self, spec):
        db = self.erb_db(spec)
        state = self._ema(db, torch.from_numpy(mean_norm_init()), self.alpha)
        return (db - state) / 40.0                                       # [B, T, 32]

    def spec_features(self, spec):
        x = spec[..., :NB_DF]
        state = self._ema(x.abs(), torch.from_numpy(unit_norm_init()), self.alpha)
        return x / state.sqrt()                                          # complex [B, T, 96]

    def features(self, spec):
        """Network inputs: feat_erb [B, 1, T, 32], feat_spec [B, 2, T, 96]."""
        with torch.no_grad():
            fe = self.erb_features(spec).unsqueeze(1)
            fs = self.spec_features(spec)
            fs = torch.stack([fs.real, fs.imag], 1)
        return fe.float(), fs.float()

    def expand(self, gains):
        """[B, T, 32] band gains -> [B, T, 481]."""
        return gains @ self.bands
