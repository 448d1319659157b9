"""Training losses: compressed spectral magnitude and complex terms over several STFT resolutions, and the local
SNR estimate's regression loss."""
import math

import torch

from metrics import LOW_CUT_HZ, VOICE_BAND_HZ
from model import LSNR_MAX, LSNR_MIN


def _compressed(spec, gamma):
    # |X| with a floor inside the root: the plain complex abs has a NaN gradient at exactly zero
    mag = torch.sqrt(spec.real ** 2 + spec.imag ** 2 + 1e-14)
    cm = mag ** gamma
    return cm, spec * (cm / mag)


def spectral_loss(est, ref, gamma=0.3, complex_weight=1.0):
    """Mean squared error of |X|^gamma plus (complex_weight times) that of X |X|^(gamma - 1)."""
    em, ec = _compressed(est, gamma)
    rm, rc = _compressed(ref, gamma)
    loss = torch.mean((em - rm) ** 2)
    if complex_weight:
        d = ec - rc
        loss = loss + complex_weight * torch.mean(d.real ** 2 + d.imag ** 2)
    return loss


def speech_band_weights(n_bins, sr=48000, full=4000.0, floor=0.25, fade_to=12000.0):
    """Per-bin weights of the speech-removal term: 1 up to `full` Hz, falling linearly to `floor` at `fade_to` Hz
    and staying there: removed speech costs most where intelligibility lives."""
    f = torch.linspace(0, sr / 2, n_bins)
    w = 1.0 - (1.0 - floor) * ((f - full) / (fade_to - full)).clamp(0, 1)
    return w


def under_loss(est, ref, weights, gamma=0.3):
    """Mean squared shortfall of |Y|^gamma below |S|^gamma, bin-weighted: only output quieter than the clean target
    counts, so added to the symmetric terms it makes removing speech cost more than leaving noise."""
    em, _ = _compressed(est, gamma)
    rm, _ = _compressed(ref, gamma)
    return torch.mean(torch.relu(rm - em) ** 2 * weights)


def residual_loss(est, noisy, ref, target_db=-45.0, min_power=1e-12, stationary_db=None, unsteady=False,
                  frames=None, rows=None):
    """Mean over the batch rows whose clean reference is silent (noise alone, digital silence) of how far the
    output's level relative to the input's lies above target_db, in dB: a level, unlike the spectral terms, whose
    pull does not fade as the output gets quieter. est, noisy and ref are spectra [B, T, F] (complex); zero when no
    row qualifies.

    stationary_db, when given, keeps only the rows whose input is steady: the standard deviation over its frames
    of the frame level (dB, each bin relative to its mean, frames of digital silence left out) at most that much.
    Hiss, hum and air conditioning qualify; babble, traffic and music do not, so the term cannot teach the
    networks to take quiet voices for noise. unsteady=True keeps the other rows instead (those above the spread,
    and those too short to measure): animal calls, bells and clatter, which a gentler target can hold down
    without the pull on steady hiss.

    frames, when given ([B, T], 1 on the frames to measure), compares the output's level with the input's over
    those frames of each row alone (a row without any does not count); whether a row is noise alone is still
    decided over the whole row.

    rows, when given ([B] bool), are the rows to measure instead of the noise-alone ones: with est the error
    (output minus clean) and frames where the voice lies far under the noise, it is the noise left between words."""
    def power(z, w=None):       # mean |z|^2 per row, from re^2 + im^2: smooth at z = 0, unlike |z|
        p = z.real.square() + z.imag.square()
        if w is None:
            return p.flatten(1).mean(1)
        return (p * w[..., None]).sum((1, 2)) / (w.sum(1) * p.shape[-1]).clamp(min=1)
    pr, px = power(ref), power(noisy, frames)
    use = (pr <= min_power if rows is None else rows) & (px > min_power)
    if stationary_db is not None:
        with torch.no_grad():
            p = noisy.real.square() + noisy.imag.square()                                    # [B, T, F]
            live = p.mean(-1) > px[:, None] * 1e-6
            # each bin against its own mean over the live frames, so that every bin counts alike whatever
            # the noise's slope: the low bins of a brown hiss would otherwise make up the whole level
            ref_bin = (p * live[..., None]).sum(1, keepdim=True) / live.sum(1).clamp(min=1)[:, None, None]
            per_frame = (p / (ref_bin + 1e-30)).mean(-1)                                       # [B, T]
            level = 10.0 * torch.log10(per_frame.clamp(min=1e-30))
            count = live.sum(1).clamp(min=1)
            mean = (level * live).sum(1) / count
            spread = torch.sqrt((((level - mean[:, None]) * live) ** 2).sum(1) / count)
            steady = (live.sum(1) > 1) & (spread <= stationary_db)
            use = use & (~steady if unsteady else steady)
    if not bool(use.any()):
        return est.real.sum() * 0.0
    py = power(est[use], None if frames is None else frames[use])
    level = 10.0 * torch.log10(py / px[use] + 1e-9)
    return torch.relu(level - target_db).mean()


def keep_loss(est, ref, rows=None, frames=None, sr=48000, segment=10, floor_db=-30.0, margin_db=1.0,
              voice_hz=VOICE_BAND_HZ, low_cut_hz=LOW_CUT_HZ):
    """Mean over the voiced segments of how far the output's level lies more than margin_db under the clean
    target's, in dB; spectra [B, T, F] (complex), `segment` frames a segment (10 frames: 100 ms).

    A segment is voiced when its reference power in the voice band (voice_hz) is within floor_db of its row's
    loudest segment's; levels count the bins above low_cut_hz, so that a removed rumble is not lost speech. This is
    the level lost per segment as the evaluation's speech-alone table measures it, and, as a level, it pulls as
    hard on a line at -45 dBFS as on one at -15, where the compressed spectral terms fade with the voice's level
    while the terms on noise after digital silence do not. rows ([B] bool), when given, are the rows to measure;
    frames ([B, T], 1 on the frames to measure), when given, keep only the segments that hold such a frame."""
    b, t, f = ref.shape
    k = t // segment
    if k == 0:
        return est.real.sum() * 0.0
    freq = torch.linspace(0, sr / 2, f)
    voice = ((freq >= voice_hz[0]) & (freq < voice_hz[1])).to(ref.real.dtype)
    above = (freq >= low_cut_hz).to(ref.real.dtype)

    def seg_power(z, w):        # [B, K]: the segment's power over the bins w
        p = z[:, :k * segment].real.square() + z[:, :k * segment].imag.square()
        return (p @ w).reshape(b, k, segment).sum(-1)
    rv = seg_power(ref, voice)
    ra, ea = seg_power(ref, above), seg_power(est, above)
    top = rv.max(1, keepdim=True).values
    voiced = (rv > top * 10.0 ** (floor_db / 10.0)) & (top > 0)
    if rows is not None:
        voiced = voiced & rows[:, None]
    if frames is not None:
        voiced = voiced & (frames[:, :k * segment].reshape(b, k, segment).sum(-1) > 0)
    if not bool(voiced.any()):
        return est.real.sum() * 0.0
    ra, ea = ra[voiced], ea[voiced]
    lost = 10.0 * (torch.log10(ra) - torch.log10(ea + 1e-9 * ra))     # at most 90 dB: finite at est = 0
    return torch.relu(lost - margin_db).mean()


def gap_frames(clean, noise, below_db):
    """[B, T] float: 1 on the frames whose clean spectrum's power lies at least below_db under the noise's (the
    pauses between words, and speech too faint to hear under the noise), 0 elsewhere and where there is no
    noise. clean and noise are spectra [B, T, F]."""
    with torch.no_grad():
        ps = (clean.real.square() + clean.imag.square()).mean(-1)
        pn = (noise.real.square() + noise.imag.square()).mean(-1)
        return ((ps < pn * 10 ** (-below_db / 10)) & (pn > 0)).float()


class MultiResLoss:
    """Spectral loss over the time-domain signal at several FFT sizes (hop a quarter of the size)."""

    def __init__(self, sizes=(256, 512, 1024, 2048), gamma=0.3):
        self.sizes, self.gamma = sizes, gamma
        self.windows = {n: torch.hann_window(n) for n in sizes}

    def __call__(self, est, ref):
        total = 0.0
        for n in self.sizes:
            kw = dict(n_fft=n, hop_length=n // 4, window=self.windows[n], return_complex=True, center=False)
            total = total + spectral_loss(torch.stft(est, **kw), torch.stft(ref, **kw), self.gamma)
        return total / len(self.sizes)


def si_sdr_loss(est, ref, min_power=1e-6, max_db=math.inf):
    """Negative mean SI-SDR in dB over the batch rows whose reference carries speech (rows of silence or of noise
    alone have no defined SI-SDR and are left to the spectral terms); zero when no row qualifies.

    With a finite max_db each row's SI-SDR saturates smoothly at max_db (the error is floored at the target's
    power times 10^(-max_db/10)): past it, on speech alone say, a row no longer pulls the networks towards ever
    finer detail that no listener hears."""
    est = est - est.mean(-1, keepdim=True)
    ref = ref - ref.mean(-1, keepdim=True)
    rr = (ref * ref).sum(-1)
    use = rr > min_power * ref.shape[-1]
    if not bool(use.any()):
        return est.sum() * 0.0
    est, ref, rr = est[use], ref[use], rr[use]
    target = ((est * ref).sum(-1) / rr)[:, None] * ref
    err = est - target
    tp = target.pow(2).sum(-1)
    floor = tp * 10.0 ** (-max_db / 10.0) if math.isfinite(max_db) else 0.0
    ratio = (tp + 1e-9) / (err.pow(2).sum(-1) + floor + 1e-9)
    return -10.0 * torch.log10(ratio).mean()


def mixture_si_sdr_loss(est, ref, snr_db, max_snr_db=20.0, max_db=30.0):
    """si_sdr_loss over the rows that carry noise: those whose speech-to-noise ratio snr_db (one per row, inf for
    speech alone) is at most max_snr_db. Rows of speech alone, near-perfect once trained, have the largest
    gradients of the batch-wide term; this one keeps a pull on the noisy rows. Zero when no row qualifies."""
    rows = torch.as_tensor(snr_db) <= max_snr_db
    if not bool(rows.any()):
        return est.sum() * 0.0
    return si_sdr_loss(est[rows], ref[rows], max_db=max_db)


def lsnr_target(clean_spec, noise_spec, smooth=1):
    """Per-frame local SNR in dB, clamped to the estimator's range; frames t - smooth .. t + smooth pooled."""
    es = clean_spec.abs().pow(2).sum(-1)
    en = noise_spec.abs().pow(2).sum(-1)
    if smooth:
        k = 2 * smooth + 1
        kernel = torch.ones(1, 1, k) / k
        es = torch.nn.functional.conv1d(es.unsqueeze(1), kernel, padding=smooth)[:, 0]
        en = torch.nn.functional.conv1d(en.unsqueeze(1), kernel, padding=smooth)[:, 0]
    snr = 10 * torch.log10((es + 1e-12) / (en + 1e-12))
    return snr.clamp(LSNR_MIN, LSNR_MAX)


def third_octave_bands(n_bins, sr=48000, bands=15, min_freq=150.0):
    """[F, bands] 0/1 matrix of the short-time intelligibility measure's one-third octave bands (centres
    min_freq * 2^(k/3), 150 Hz ... 3.8 kHz) over the bins of a spectrum with n_bins bins up to sr / 2."""
    f = torch.linspace(0, sr / 2, n_bins, dtype=torch.float64)
    k = torch.arange(bands, dtype=torch.float64)
    lo = min_freq * 2.0 ** ((2 * k - 1) / 6)
    hi = min_freq * 2.0 ** ((2 * k + 1) / 6)
    return ((f[:, None] >= lo[None]) & (f[:, None] < hi[None])).float()


def stoi_loss(est, ref, bands, segment=38, beta_db=-15.0, dyn_range_db=40.0, min_power=1e-10):
    """1 minus a short-time intelligibility score of est against ref, on spectra [B, T, F] (complex) and band
    matrix [F, K] (third_octave_bands), averaged over the rows whose reference carries speech; zero when none does.

    Computed as the measure is, on this STFT's frames: band envelopes, the reference's frames more than
    dyn_range_db under its loudest left out (with the same frames of est), then over every run of `segment`
    frames (38 frames of 10 ms: the measure's 384 ms) the correlation per band of the reference's envelope with
    est's, scaled to the reference's energy and clipped at beta_db of distortion. What counts is the shape of each
    band's envelope over a few syllables: a voice's quiet parts pressed down under its loud ones cost, noise left
    in the pauses does not."""
    pe = est.real.square() + est.imag.square()
    pr = ref.real.square() + ref.imag.square()
    ex = torch.sqrt(pe @ bands + 1e-12)                      # [B, T, K]
    rx = torch.sqrt(pr @ bands + 1e-12)
    frame_power = pr.sum(-1)                                 # [B, T]
    clip = 1.0 + 10.0 ** (-beta_db / 20.0)
    scores = []
    for b in range(est.shape[0]):
        top = frame_power[b].max()
        if float(top) <= min_power:
            continue
        keep = frame_power[b] > top * 10.0 ** (-dyn_range_db / 10.0)
        x, y = rx[b][keep], ex[b][keep]                      # [T', K]
        if x.shape[0] < segment:
            continue
        xs = x.unfold(0, segment, 1)                         # [S, K, segment]
        ys = y.unfold(0, segment, 1)
        alpha = xs.norm(dim=-1, keepdim=True) / (ys.norm(dim=-1, keepdim=True) + 1e-9)
        yp = torch.minimum(ys * alpha, xs * clip)
        xc = xs - xs.mean(-1, keepdim=True)
        yc = yp - yp.mean(-1, keepdim=True)
        corr = (xc * yc).sum(-1) / (xc.norm(dim=-1) * yc.norm(dim=-1) + 1e-9)
        scores.append(corr.mean())
    if not scores:
        return est.real.sum() * 0.0
    return 1.0 - torch.stack(scores).mean()
