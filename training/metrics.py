"""Objective measures: scale-invariant SDR and short-time objective intelligibility (STOI)."""
import numpy as np


def si_sdr(est, ref, eps=1e-12):
    """Scale-invariant signal-to-distortion ratio in dB (both signals made zero-mean)."""
    est = np.asarray(est, np.float64) - np.mean(est)
    ref = np.asarray(ref, np.float64) - np.mean(ref)
    scale = np.dot(est, ref) / (np.dot(ref, ref) + eps)
    target = scale * ref
    return float(10 * np.log10((np.sum(target ** 2) + eps) / (np.sum((est - target) ** 2) + eps)))


# --- STOI (Taal, Hendriks, Heusdens, Jensen 2011), at its 10 kHz analysis rate -----------------------------------
STOI_FS = 10000
_FRAME = 256
_NFFT = 512
_BANDS = 15
_MIN_FREQ = 150
_SEGMENT = 30
_BETA_DB = -15.0
_DYN_RANGE = 40.0


def _third_octave_matrix():
    f = np.linspace(0, STOI_FS, _NFFT + 1)[:_NFFT // 2 + 1]
    k = np.arange(_BANDS, dtype=np.float64)
    lo = _MIN_FREQ * 2.0 ** ((2 * k - 1) / 6)
    hi = _MIN_FREQ * 2.0 ** ((2 * k + 1) / 6)
    obm = np.zeros((_BANDS, len(f)))
    for i in range(_BANDS):
        a = int(np.argmin((f - lo[i]) ** 2))
        b = int(np.argmin((f - hi[i]) ** 2))
        obm[i, a:b] = 1.0
    return obm


def _hann(n):
    return np.hanning(n + 2)[1:-1]


def _frames(x, n, hop):
    count = (len(x) - n) // hop + 1
    idx = np.arange(n)[None, :] + hop * np.arange(max(count, 0))[:, None]
    return x[idx]


def _remove_silent_frames(x, y):
    """Drop frames of x more than 40 dB below its loudest frame, and the same frames of y; overlap-add the rest."""
    w = _hann(_FRAME)
    hop = _FRAME // 2
    xf = _frames(x, _FRAME, hop) * w
    yf = _frames(y, _FRAME, hop) * w
    energy = 20 * np.log10(np.linalg.norm(xf, axis=1) + np.finfo(float).eps)
    keep = (np.max(energy) - _DYN_RANGE - energy) < 0
    xf, yf = xf[keep], yf[keep]
    n = (len(xf) - 1) * hop + _FRAME if len(xf) else 0
    xs, ys = np.zeros(n), np.zeros(n)
    for i in range(len(xf)):
        xs[i * hop:i * hop + _FRAME] += xf[i]
        ys[i * hop:i * hop + _FRAME] += yf[i]
    return xs, ys


def _band_envelopes(x, obm):
    spec = np.fft.rfft(_frames(x, _FRAME, _FRAME // 2) * _hann(_FRAME), n=_NFFT, axis=1)
    return np.sqrt(obm @ (np.abs(spec) ** 2).T)          # [bands, frames]


def stoi(clean, processed, fs=48000):
    """Short-time objective intelligibility of `processed` against `clean` (same length, same alignment)."""
    from scipy.signal import resample_poly
    from math import gcd
    clean = np.asarray(clean, np.float64)
    processed = np.asarray(processed, np.float64)
    if fs != STOI_FS:
        g = gcd(fs, STOI_FS)
        clean = resample_poly(clean, STOI_FS // g, fs // g)
        processed = resample_poly(processed, STOI_FS // g, fs // g)
    clean, processed = _remove_silent_frames(clean, processed)
    obm = _third_octave_matrix()
    X = _band_envelopes(clean, obm)
    Y = _band_envelopes(processed, obm)
    if X.shape[1] < _SEGMENT:
        raise ValueError("signal too short for STOI (needs about 0.4 s of speech)")
    clip = 10 ** (-_BETA_DB / 20)
    scores = []
    for m in range(_SEGMENT, X.shape[1] + 1):
        xs = X[:, m - _SEGMENT:m]
        ys = Y[:, m - _SEGMENT:m]
        alpha = np.linalg.norm(xs, axis=1, keepdims=True) / (np.linalg.norm(ys, axis=1, keepdims=True) + 1e-12)
        yp = np.minimum(ys * alpha, xs * (1 + clip))
        xc = xs - xs.mean(1, keepdims=True)
        yc = yp - yp.mean(1, keepdims=True)
        corr = np.sum(xc * yc, 1) / (np.linalg.norm(xc, axis=1) * np.linalg.norm(yc, axis=1) + 1e-12)
        scores.append(corr)
    return float(np.mean(scores))


VOICE_BAND_HZ = (300.0, 4000.0)   # where a voice has its energy, whatever the speaker
LOW_CUT_HZ = 80.0                  # below this a recording carries rumble and hum, not voice


def _band_energies(x, n, fs):
    """Energy of each n-sample segment of x in the voice band and above LOW_CUT_HZ (Parseval on the real FFT of
    the rectangular segment: the bands add up to the segment's energy)."""
    k = len(x) // n
    X = np.fft.rfft(np.asarray(x[:k * n], np.float64).reshape(k, n), axis=1)
    p = np.abs(X) ** 2
    p[:, 1:(n + 1) // 2] *= 2.0                      # bins that stand for a positive and a negative frequency
    f = np.fft.rfftfreq(n, 1.0 / fs)
    voice = p[:, (f >= VOICE_BAND_HZ[0]) & (f < VOICE_BAND_HZ[1])].sum(1) / n
    above = p[:, f >= LOW_CUT_HZ].sum(1) / n
    return voice, above


def segment_losses(est, ref, fs=48000, seg_ms=100, floor_db=-30.0):
    """Level lost (dB, positive = quieter) in each seg_ms segment of the reference that carries voice: segments
    whose energy in the voice band (300 Hz ... 4 kHz) is within floor_db of the loudest segment's. The loss counts
    everything above 80 Hz, so that removing a recording's rumble in a pause is not counted as lost speech, while a
    removed sibilant or fundamental is. est and ref are aligned; the tail beyond the shorter one is ignored."""
    n = int(fs * seg_ms / 1000)
    k = min(len(est), len(ref)) // n
    if k == 0:
        return np.zeros(0)
    rv, r = _band_energies(ref[:k * n], n, fs)
    _, e = _band_energies(est[:k * n], n, fs)
    speech = rv > rv.max() * 10 ** (floor_db / 10)
    return 10 * np.log10((r[speech] + 1e-20) / (e[speech] + 1e-20))


def tail_loss(est, ref, end, fs=48000, tail_ms=50, seg_ms=100, floor_db=-30.0):
    """Level lost (dB) over the last tail_ms of the reference before sample `end`, or None when that stretch
    carries no voice by the measure of segment_losses (its voice-band power within floor_db of the loudest
    seg_ms segment's)."""
    t = int(fs * tail_ms / 1000)
    if end < t:
        return None
    rv_all, _ = _band_energies(ref[:end], int(fs * seg_ms / 1000), fs)
    (rv,), (r,) = _band_energies(ref[end - t:end], t, fs)
    _, (e,) = _band_energies(est[end - t:end], t, fs)
    if len(rv_all) == 0 or rv <= rv_all.max() * 10 ** (floor_db / 10):
        return None
    return float(10 * np.log10((r + 1e-20) / (e + 1e-20)))
