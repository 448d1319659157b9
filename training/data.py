"""Training and validation data: decoded once into a 48 kHz float cache, mixed on the fly with augmentation.

Validation never overlaps training: speakers Actor_21 and Actor_22, three speakers of the multi-speaker set and
sixteen of the 16 kHz read-English speakers (four each of girls, boys, women and men) are held out, and of every
noise recording the last fifth is kept for validation.
"""
import glob
import math
import os
import re
import zlib

import numpy as np
import soundfile as sf
from scipy import linalg, signal

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data"))
CACHE = os.path.join(HERE, "cache")
SR = 48000
VAL_ACTORS = ("Actor_21", "Actor_22")
VAL_VCTK = ("p364", "p374", "p376")
NONNATIVE = "speech16k-nonnative"
CHILD_AGE = 16          # younger speakers count as children when the held-out speakers are chosen


def _load_48k(path):
    x, sr = sf.read(path, dtype="float32", always_2d=True)
    x = x.mean(1)
    if sr != SR:
        g = math.gcd(sr, SR)
        x = signal.resample_poly(x, SR // g, sr // g).astype(np.float32)
    return x.astype(np.float32), sr


def cached_file(path, root=None):
    """Decoded 48 kHz mono float32 (memory-mapped) and the source rate, cached under training/cache/ by the path
    relative to root (default: the shared data folder; another root gets its own prefix)."""
    rel = os.path.relpath(path, root or DATA).replace(os.sep, "__")
    if root:
        rel = "debian__" + rel
    npy = os.path.join(CACHE, rel + ".npy")
    meta = npy + ".rate"
    if os.path.exists(npy) and os.path.exists(meta):
        with open(meta) as f:
            return np.load(npy, mmap_mode="r"), int(f.read())
    os.makedirs(CACHE, exist_ok=True)
    x, sr = _load_48k(path)
    # Workers may fill the cache at the same time: each writes its own temporary files and renames them into
    # place, so a reader sees either no entry or a whole one.
    tmp = f"{npy}.{os.getpid()}.tmp"
    np.save(tmp + ".npy", x)
    os.replace(tmp + ".npy", npy)
    with open(tmp, "w") as f:
        f.write(str(sr))
    os.replace(tmp, meta)
    return np.load(npy, mmap_mode="r"), sr


def _debian_group(rel):
    """The unit a Debian recording is held out by: its game level, language or voice pack."""
    folder = os.path.dirname(rel)
    if os.path.basename(folder) in ("nl", "cs", "alpha", "syllab"):
        folder = os.path.dirname(folder)
    return folder


def _debian_speech(split):
    """The recordings of one split that fetch_speech.py chose, as (path, cache root); none until it has run.
    One group in eight (level, language or voice pack, by a hash of its name) is held out for validation."""
    root = os.path.join(CACHE, "debian")
    try:
        with open(os.path.join(root, "speech.tsv")) as f:
            rels = [line.split("\t")[0] for line in f if line.strip()]
    except FileNotFoundError:
        return []
    held_out = [zlib.crc32(_debian_group(rel).encode()) % 8 == 0 for rel in rels]
    return [(os.path.join(root, rel), root) for rel, val in zip(rels, held_out) if val == (split == "val")]


def _debian_noise(split):
    """The split's part of each noise fetch_noise.py prepared, as (array, source rate); none until it has run."""
    root = os.path.join(CACHE, "debian")
    try:
        with open(os.path.join(root, "noise.tsv")) as f:
            paths = [os.path.join(root, line.split("\t")[0]) for line in f if line.strip()]
    except FileNotFoundError:
        return []
    parts = [(_noise_part(x, split), sr) for x, sr in (cached_file(path, root) for path in paths)]
    return [(x, sr) for x, sr in parts if len(x) > SR // 4 and _rms(x) > 1e-6]


def nonnative_speakers():
    """{speaker: (gender, age)} of the 16 kHz read-English corpus; empty when it is not there."""
    try:
        with open(os.path.join(DATA, NONNATIVE, "speakers.tsv")) as f:
            rows = [line.rstrip("\n").split("\t") for line in f][1:]
    except FileNotFoundError:
        return {}
    return {r[0]: (r[1], int(r[2])) for r in rows if len(r) >= 3}


def held_out_nonnative(per_group=4):
    """The validation speakers of the 16 kHz corpus: per_group of each of girls, boys, women and men, chosen by a
    hash of the speaker's name (stable, and independent of which other speakers the folder holds)."""
    groups = {}
    for name, (gender, age) in nonnative_speakers().items():
        groups.setdefault((gender, age < CHILD_AGE), []).append(name)
    out = set()
    for names in groups.values():
        out.update(sorted(names, key=lambda n: zlib.crc32(n.encode()))[:per_group])
    return out


def _nonnative_speech(split):
    """The split's recordings of the 16 kHz read-English corpus (held out by speaker)."""
    held = held_out_nonnative()
    paths = sorted(glob.glob(os.path.join(DATA, NONNATIVE, "*.ogg")))
    return [p for p in paths if (os.path.basename(p).split("_")[0] in held) == (split == "val")]


def _noise_part(x, split):
    """The part of a noise recording that belongs to a split: the first four fifths train, the last fifth
    validates."""
    cut = len(x) * 4 // 5
    return x[:cut] if split == "train" else x[cut:]


class Corpus:
    """Speech and noise recordings split into training and validation parts.

    noise and extra_noise hold (array, source rate); extra_noise is the noise fetched from Debian packages
    (fetch_noise.py), in the training split only.
    speech and extra_speech hold (array, source rate, gain): the array memory-mapped from the cache (shared by
    all worker processes) and the gain that brings it to the common active level. extra_speech is the speech
    fetched from Debian packages (fetch_speech.py), in the training split only. nonnative holds the training
    speakers of the 16 kHz read-English corpus (children among them; low band only)."""

    def __init__(self, split, extra=True, voices="all", noises="shared"):
        """voices: "all" (the actors and the multi-speaker voices), or only the read-speech "actors", or only the
        multi-speaker "others" (whose sentences differ from the actors' two), or only the held-out part of the
        speech from Debian "packages" (other languages and words), or only the held-out speakers of the 16 kHz
        read-English corpus ("nonnative": children and adults whose first language is not English).
        noises: the "shared" noise folders, or (validation) only the held-out part of the noise from Debian
        "packages"."""
        assert split in ("train", "val") and voices in ("all", "actors", "others", "packages", "nonnative")
        assert noises in ("shared", "packages")
        self.split = split
        self.speech = []
        self.noise = []        # (array, source rate): the part of each noise file that belongs to this split
        for path in sorted(glob.glob(os.path.join(DATA, "speech48k", "Actor_*", "*.flac"))):
            is_val = any(a in path for a in VAL_ACTORS)
            if is_val == (split == "val") and voices in ("all", "actors"):
                self.speech.append(cached_file(path))
        multi = []
        for path in sorted(glob.glob(os.path.join(DATA, "speech-vctk", "*.flac"))):
            is_val = any(re.search(s + r"_", os.path.basename(path)) for s in VAL_VCTK)
            if is_val == (split == "val") and voices in ("all", "others"):
                self.speech.append(cached_file(path))
                multi.append(self.speech[-1])
        for folder in ("noise48k", "noise-lowrate"):
            for path in sorted(glob.glob(os.path.join(DATA, folder, "*"))):
                if not path.endswith((".ogg", ".mp3", ".flac", ".wav")):
                    continue
                x, sr = cached_file(path)
                part = _noise_part(x, split)
                if len(part) > SR // 4:
                    self.noise.append((part, sr))
        # speech is quiet and of varied level: normalise each file to a common active level
        # (silent files are dropped)
        self.speech = _levelled(self.speech)
        # the multi-speaker voices again on their own, so that training can draw them more often than their
        # small share of the speech would
        self.multi = _levelled(multi) if split == "train" else []
        self.extra_speech = []
        if split == "train" and extra:
            self.extra_speech = _levelled([cached_file(path, root) for path, root in _debian_speech("train")])
        if voices == "packages":
            self.speech = _levelled([cached_file(path, root) for path, root in _debian_speech(split)])
        self.nonnative = []
        if split == "train" and extra:
            self.nonnative = _levelled([cached_file(path) for path in _nonnative_speech("train")])
        if voices == "nonnative":
            self.speech = _levelled([cached_file(path) for path in _nonnative_speech(split)])
        self.noise = [(x, sr) for x, sr in self.noise if _rms(x) > 1e-6]
        self.extra_noise = _debian_noise(split) if split == "train" and extra else []
        if noises == "packages":
            self.noise = _debian_noise(split)


def _levelled(recordings):
    out = []
    for x, sr in recordings:
        level = _active_rms(x)
        if level > 1e-5:
            out.append((x, sr, np.float32(0.1 / level)))
    return out


def _active_rms(x):
    x = np.asarray(x, np.float32)
    n = len(x) // 480 * 480
    if n == 0:
        return float(np.sqrt(np.mean(x ** 2) + 1e-12))
    e = (x[:n].reshape(-1, 480) ** 2).mean(1)
    thr = e.max() * 1e-3
    return float(np.sqrt(e[e >= thr].mean() + 1e-12))


def _rms(x):
    return float(np.sqrt(np.mean(np.square(x, dtype=np.float64)) + 1e-12))


def _crop(rng, x, n):
    """A random n-sample stretch of x, looping x when it is shorter."""
    x = np.asarray(x)
    if len(x) >= n:
        s = rng.integers(0, len(x) - n + 1)
        return np.array(x[s:s + n], np.float32)
    reps = int(math.ceil(n / len(x))) + 1
    y = np.tile(x, reps)
    s = rng.integers(0, len(x))
    return np.array(y[s:s + n], np.float32)


# speed changes (resampling: tempo and pitch together) as up/down factors, about -12 ... +12 %
SPEEDS = ((8, 9), (10, 11), (19, 20), (39, 40), (41, 40), (21, 20), (11, 10), (9, 8))


def _speech_stretch(rng, corpus, n, extra_share=0.0, speed_share=0.0, nonnative_share=0.0, multi_share=0.0):
    """Concatenate random utterances (with short pauses) into n samples; a stretch draws them from the extra
    speech with probability extra_share, or from the 16 kHz read-English speakers with probability
    nonnative_share, or else from the multi-speaker voices alone with probability multi_share (one source per
    stretch, so a mixture has one band limit), and each utterance is played faster
    or slower with probability speed_share (other voices from the same speakers).
    Returns the stretch and the lowest rate of its sources, as played (content lies below half of it)."""
    out = np.zeros(n, np.float32)
    pos = int(rng.integers(0, SR // 2)) if rng.random() < 0.5 else 0
    min_rate = SR
    pool = corpus.speech
    nonnative = getattr(corpus, "nonnative", [])
    if nonnative and nonnative_share > 0 and rng.random() < nonnative_share:
        pool = nonnative
    elif getattr(corpus, "multi", []) and multi_share > 0 and rng.random() < multi_share:
        pool = corpus.multi
    elif corpus.extra_speech and extra_share > 0 and rng.random() < extra_share:
        pool = corpus.extra_speech
    while pos < n:
        x, sr, gain = pool[rng.integers(len(pool))]
        if speed_share > 0 and rng.random() < speed_share:
            up, down = SPEEDS[rng.integers(len(SPEEDS))]
            start = int(rng.integers(0, max(1, len(x) - (n - pos) * down // up)))
            x = signal.resample_poly(np.asarray(x[start:start + (n - pos) * down // up + 64], np.float32), up, down)
            sr = sr * down // up
        min_rate = min(min_rate, sr)
        x = np.asarray(x, np.float32)
        if len(x) > n - pos and pos == 0 and len(x) > n:
            s = rng.integers(0, len(x) - n + 1)
            x = x[s:s + n]
        seg = x[:n - pos] * (gain * np.float32(10 ** (rng.uniform(-4, 4) / 20)))
        out[pos:pos + len(seg)] = seg
        pos += len(seg) + int(rng.integers(SR // 20, SR // 2))
    if pool is nonnative:
        out = _highpass(out, 60.0)          # some of these rooms hum faintly near DC
    return out, min_rate


def _whisper(rng, x, order=32, frame=960):
    """The same words whispered or breathy: each 20 ms frame's spectral envelope (linear prediction of the given
    order) excites white noise instead of the voice, at the frame's own energy; half the time the voice is kept
    6 ... 20 dB down beneath the noise (breathy), otherwise it is replaced (whispered)."""
    hop = frame // 2
    n = len(x)
    pad = np.concatenate([np.zeros(hop, np.float32), np.asarray(x, np.float32), np.zeros(frame, np.float32)])
    win = np.hanning(frame + 1)[:frame].astype(np.float32)     # periodic: overlapped by half it sums to one
    out = np.zeros(len(pad), np.float32)
    lag = np.exp(-0.5 * (2 * np.pi * 60.0 / SR * np.arange(order + 1)) ** 2)   # 60 Hz lag window
    settle = 256
    for start in range(0, n + hop, hop):
        seg = pad[start:start + frame] * win
        energy = float(np.dot(seg, seg))
        if energy < 1e-14:
            continue
        spec = np.fft.rfft(seg, 2 * frame)
        r = np.fft.irfft(np.abs(spec) ** 2)[:order + 1] * lag
        r[0] *= 1.0 + 1e-4                                     # a little white floor keeps the filter stable
        a = linalg.solve_toeplitz(r[:order], r[1:order + 1])
        y = signal.lfilter([1.0], np.concatenate([[1.0], -a]), rng.standard_normal(frame + settle))[settle:]
        y = y.astype(np.float32) * win
        out[start:start + frame] += y * np.float32(np.sqrt(energy / max(float(np.dot(y, y)), 1e-20)))
    out = out[hop:hop + n]
    if rng.random() < 0.5:
        out += np.asarray(x, np.float32) * np.float32(10 ** (-rng.uniform(6, 20) / 20))
    return out


def _room(rng, x):
    """Convolve with a synthetic exponentially decaying room response."""
    rt60 = rng.uniform(0.15, 0.9)
    n = int(rt60 * SR)
    t = np.arange(n) / SR
    h = rng.standard_normal(n).astype(np.float32) * np.exp(-6.9 * t / rt60).astype(np.float32)
    pre = int(rng.uniform(0.001, 0.01) * SR)
    h[:pre] = 0
    h[0] = 1.0
    h *= rng.uniform(0.1, 0.5) / np.sqrt(np.sum(h[pre:] ** 2) + 1e-9) * np.sqrt(np.sum(h ** 2))
    h[0] = 1.0
    y = signal.fftconvolve(x, h)[:len(x)].astype(np.float32)
    return y / max(_rms(y), 1e-9) * _rms(x)


def _equalise(rng, x):
    """A few random peaking and shelving biquads (+-9 dB)."""
    for _ in range(rng.integers(1, 4)):
        f0 = 10 ** rng.uniform(math.log10(60), math.log10(16000))
        gain = rng.uniform(-9, 9)
        q = rng.uniform(0.5, 2.0)
        a = 10 ** (gain / 40)
        w0 = 2 * math.pi * f0 / SR
        alpha = math.sin(w0) / (2 * q)
        b = [1 + alpha * a, -2 * math.cos(w0), 1 - alpha * a]
        den = [1 + alpha / a, -2 * math.cos(w0), 1 - alpha / a]
        x = signal.lfilter(b, den, x).astype(np.float32)
    return x


def _hiss(rng, n, slope=None):
    """Stationary Gaussian noise with a spectral slope in dB per octave (about 1 kHz; None: random, -6 ... +2), as a
    microphone's preamplifier, a converter or a tape leaves it under everything; unit RMS."""
    if slope is None:
        slope = rng.uniform(-6.0, 2.0)
    spec = np.fft.rfft(rng.standard_normal(n))
    f = np.maximum(np.fft.rfftfreq(n, 1.0 / SR), 100.0)    # flat below 100 Hz: no rumble to drift with
    spec *= (f / 1000.0) ** (slope / (20 * math.log10(2)))
    x = np.fft.irfft(spec, n)
    return (x / max(_rms(x), 1e-12)).astype(np.float32)


def _lowpass(x, cutoff):
    sos = signal.butter(8, cutoff, fs=SR, output="sos")
    return signal.sosfilt(sos, x).astype(np.float32)


def _highpass(x, cutoff):
    sos = signal.butter(2, cutoff, btype="high", fs=SR, output="sos")
    return signal.sosfilt(sos, x).astype(np.float32)


def make_mixture(rng, corpus, n, snr_db=None, kind=None, augment=True, snr_focus=0.15, extra_share=0.0,
                 speed_share=0.3, noise_share=0.08, extra_noise_share=0.0, speech_share=0.06, nonnative_share=0.0,
                 speech_level=None, whisper_share=0.0, cut_share=0.0, hiss_share=0.0, multi_share=0.0,
                 gap_share=0.0):
    """One training example: (noisy, clean, noise), each n float32 samples at 48 kHz.

    A random SNR is drawn from -5 ... 30 dB, or with probability snr_focus from -5 ... 10 dB, where
    noise under speech dominates what the losses see.

    extra_share: how often the speech comes from the extra (Debian) speech, when the corpus has any.
    nonnative_share: how often it comes from the 16 kHz read-English speakers, when the corpus has them.
    multi_share: how often it comes from the multi-speaker voices alone, when the corpus has them.
    speed_share: how often an utterance is played faster or slower (with augment only).
    noise_share: how often a random kind is noise only; speech_share: how often it is speech only (the target is
    the input itself).
    extra_noise_share: how often each noise comes from the extra (Debian) noise, when the corpus has any.
    speech_level: (low, high) dBFS: the active level of the speech is drawn from that range (noise-only mixtures
    take the level of speech at that SNR), as microphones give it; None keeps the level rule validation has always
    used (the whole mixture's RMS from -45 ... -12 dBFS).
    whisper_share: how often the speech is whispered or breathy (_whisper; with augment only).
    cut_share: how often a mixture ends in digital silence from a random point on, as a take does at a clip edge
    or behind a gate (the last frames of speech then have nothing but silence ahead of them, which is all the
    look-ahead sees), or starts mid-frame from digital silence, as a clip does; every kind, noise alone included
    (with augment only).
    gap_share: how often a mixture has a gated pause inside: digital silence for 0.1 ... 0.8 s from a random
    sample of its first half, the sound coming back at a random sample of a frame, as when a gate ahead of the
    plug-in closes between two phrases (the networks then meet the onset from the state the pause left them in;
    with augment only).
    hiss_share: how often a noise draw is stationary hiss of a random slope (_hiss) instead of a recording, the
    noise a quiet room leaves on every microphone (with augment only).
    kind: None (random), "mix", "noise" (no speech) or "speech" (no noise). augment=False leaves out rooms,
    equalisation, random band limits, high-pass and clipping (validation uses plain mixtures)."""
    if kind is None:
        r = rng.random()
        kind = "noise" if r < noise_share else "speech" if r < noise_share + speech_share else "mix"
    clean, speech_rate = _speech_stretch(rng, corpus, n, extra_share, speed_share if augment else 0.0,
                                         nonnative_share, multi_share)
    if augment and whisper_share > 0 and rng.random() < whisper_share:
        clean = _whisper(rng, clean)
    if augment and rng.random() < 0.25:
        clean = _room(rng, clean)
    if augment and rng.random() < 0.4:
        clean = _equalise(rng, clean)
    noise_rate = SR
    noise = np.zeros(n, np.float32)
    for _ in range(1 if rng.random() < 0.75 else 2):
        pool = corpus.noise
        if corpus.extra_noise and extra_noise_share > 0 and rng.random() < extra_noise_share:
            pool = corpus.extra_noise
        if augment and hiss_share > 0 and rng.random() < hiss_share:
            seg, sr = _hiss(rng, n), SR
        else:
            x, sr = pool[rng.integers(len(pool))]
            seg = _crop(rng, x, n)
        if augment and rng.random() < 0.3:
            seg = _equalise(rng, seg)
        noise_rate = min(noise_rate, sr)
        noise += seg / max(_rms(seg), 1e-9) * np.float32(10 ** (rng.uniform(-6, 0) / 20))
    if kind == "noise":
        clean[:] = 0
    if kind == "speech":
        noise[:] = 0
    elif kind == "mix":
        if snr_db is None:
            snr_db = rng.uniform(-5, 10) if rng.random() < snr_focus else rng.uniform(-5, 30)
        noise *= np.float32(_rms(clean) / max(_rms(noise), 1e-9) * 10 ** (-snr_db / 20))
    # band limits: of the sources, and sometimes a random one for the whole mixture
    limit = min(speech_rate, noise_rate if kind != "speech" else SR) / 2
    if augment and rng.random() < 0.1:
        limit = min(limit, rng.choice([4000, 8000, 11025, 12000, 16000, 22050]))
    if limit < 23000:
        clean = _lowpass(clean, limit * 0.95)
        noise = _lowpass(noise, limit * 0.95)
    if augment and rng.random() < 0.3:
        fc = rng.uniform(40, 200)
        clean, noise = _highpass(clean, fc), _highpass(noise, fc)
    # level
    if speech_level is None:
        ref = _rms(clean + noise)
        level = 10 ** (rng.uniform(-45, -12) / 20)
    else:
        level = 10 ** (rng.uniform(*speech_level) / 20)
        if kind == "noise":
            # as loud as the noise under speech of this level at a random SNR
            ref = _rms(noise) * 10 ** (rng.uniform(-5, 30) / 20)
        else:
            ref = _active_rms(clean)
    g = np.float32(level / max(ref, 1e-9))
    clean, noise = clean * g, noise * g
    noisy = clean + noise
    if augment and rng.random() < 0.05:
        c = np.float32(np.max(np.abs(noisy)) * rng.uniform(0.3, 0.9))
        noisy = np.clip(noisy, -c, c)
    peak = float(np.max(np.abs(noisy)))
    if peak > 0.99:
        s = np.float32(0.99 / peak)
        noisy, clean, noise = noisy * s, clean * s, noise * s
    if augment and cut_share > 0 and rng.random() < cut_share:
        # Digital silence from a random sample on (half of the cuts: a take's end), or ahead of the sound from its
        # first sample to a little past the gate's hold (the other half: a clip's start, a gate opening, where
        # sound begins at any phase of a frame). The core runs the first GATE_HOLD_FRAMES silent frames of a fresh
        # start as it does after sound and skips the rest without touching its state, so a longer silence ahead
        # is the same start as these (core_view takes the skipped frames out). Noise alone is cut as well, or a
        # step out of silence would only ever be seen with speech behind it and come to mean speech.
        if rng.random() < 0.5:
            cut = int(rng.integers(n // 4, n - 480))
            noisy[cut:], clean[cut:], noise[cut:] = 0, 0, 0
        else:
            cut = int(rng.integers(1, min(n // 4, 480 * (GATE_HOLD_FRAMES + 4))))
            noisy[:cut], clean[:cut], noise[:cut] = 0, 0, 0
    if augment and gap_share > 0 and rng.random() < gap_share:
        start = int(rng.integers(n // 8, n // 2))
        end = min(start + int(rng.integers(SR // 10, SR * 8 // 10)), n - SR // 4)
        noisy[start:end], clean[start:end], noise[start:end] = 0, 0, 0
    return noisy.astype(np.float32), clean.astype(np.float32), noise.astype(np.float32)


# The core's silence gate: a 480-sample frame whose mean square is below SILENCE_MEAN_SQUARE counts as silent; the
# first GATE_HOLD_FRAMES silent frames after sound still run the pipeline (the 6 frames in flight and 300 ms),
# later ones are skipped without touching any state. A fresh engine runs its first GATE_HOLD_FRAMES silent frames
# too, so that its state after digital silence is the same whether sound came before it or not.
SILENCE_MEAN_SQUARE = 1e-10
GATE_HOLD_FRAMES = 36


def silent_frames(x, hop=480):
    """Per whole frame of x: whether the core's silence gate counts it as digital silence."""
    k = len(x) // hop
    ms = np.mean(np.square(x[:k * hop].reshape(k, hop), dtype=np.float32), axis=1)
    return ms < SILENCE_MEAN_SQUARE


def gated_frames(x, hop=480):
    """Per whole frame of x: whether the core's silence gate skips it."""
    silent = silent_frames(x, hop)
    out, left = np.zeros(len(silent), bool), GATE_HOLD_FRAMES
    for i in range(len(silent)):
        if not silent[i]:
            left = GATE_HOLD_FRAMES
        elif left:
            left -= 1
        else:
            out[i] = True
    return out


def row_snr_db(clean, noise):
    """Speech-to-noise ratio of one row in dB: inf without noise, -inf without speech."""
    ps, pn = float(np.sum(np.square(clean, dtype=np.float64))), float(np.sum(np.square(noise, dtype=np.float64)))
    if pn == 0.0:
        return math.inf
    if ps == 0.0:
        return -math.inf
    return 10.0 * math.log10(ps / pn)


def onset_frames(x, span, hop=480, from_start=True, pauses_only=False):
    """Per whole frame of x: whether it lies within `span` frames of the start of sound, that is of the first
    frame that follows digital silence (by the core gate's measure) or begins x. These are the frames the core's
    networks meet from a state that has heard nothing of the sound yet: a fresh start, or the state kept across a
    gated pause. from_start=False marks only sound after digital silence, not sound that begins x; pauses_only
    marks only sound after a pause that itself follows sound (a gate closing inside a take, the networks having
    heard what came before it), not the first sound of x."""
    silent = silent_frames(x, hop)
    out, left, prev_silent = np.zeros(len(silent), bool), 0, from_start and not pauses_only
    heard = False
    for i in range(len(silent)):
        if silent[i]:
            left = 0
        elif prev_silent and (heard or not pauses_only):
            left = span
        heard = heard or not silent[i]
        if left:
            out[i] = True
            left -= 1
        prev_silent = silent[i]
    return out


def core_view(noisy, clean, noise, hop=480):
    """The mixture as the core's networks see it: the frames its silence gate skips are taken out (the state
    after them is the state before them, and their output is the gate's zeros), and digital silence fills the
    length back up at the end, where it only lengthens a take's end. Without this, a long digital silence ahead
    of a sound (a clip's start, the pause between two takes) would run through the networks in training for longer
    than the core's hold and leave them in a state the core never has."""
    keep = ~gated_frames(noisy, hop)
    if keep.all():
        return noisy, clean, noise
    idx = (np.flatnonzero(keep)[:, None] * hop + np.arange(hop)).ravel()
    tail = np.arange(len(keep) * hop, len(noisy))
    idx = np.concatenate([idx, tail])

    def view(x):
        y = np.zeros_like(x)
        y[:len(idx)] = x[idx]
        return y
    return view(noisy), view(clean), view(noise)


VAL_SNRS = (-5, 0, 5, 10, 20)


def validation_set(corpus, per_snr=8, seconds=4.0, seed=1234):
    """Fixed validation mixtures: per_snr at each SNR of VAL_SNRS, plus noise-only and speech-only sets.

    Returns a list of dicts with keys noisy, clean, noise, snr ("noise" / "speech" for the special sets)."""
    rng = np.random.default_rng(seed)
    n = int(seconds * SR) // 480 * 480
    out = []
    for snr in VAL_SNRS:
        for _ in range(per_snr):
            noisy, clean, noise = make_mixture(rng, corpus, n, snr_db=snr, kind="mix", augment=False)
            out.append(dict(noisy=noisy, clean=clean, noise=noise, snr=snr))
    for kind in ("noise", "speech"):
        for _ in range(per_snr):
            noisy, clean, noise = make_mixture(rng, corpus, n, kind=kind, augment=False)
            out.append(dict(noisy=noisy, clean=clean, noise=noise, snr=kind))
    return out
