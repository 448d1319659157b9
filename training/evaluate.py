"""Compare suppressors on the validation mixtures (held-out speakers, held-out noise tails).

    /usr/bin/python3 training/evaluate.py --checkpoint training/runs/main/best.pt \
        [--core-build build --archive models/builtin.tar.gz] [--cli build/tools/nimbus-nr] [--peers] \
        [--png out.png]

Methods: "noisy" (the input itself), "torch" (the networks in PyTorch with the offline form of the frame pipeline),
"core" (the C++ core through its C interface, no attenuation limit), "cli" (the command-line tool, i.e. the whole
voice engine, at full strength, no dry mix, no lift), and the two peers that
Debian ships: the speexdsp preprocessor's denoiser and webrtc-audio-processing's noise suppressor (a small helper
program compiled on first use into training/cache/).

Per input SNR and overall: SI-SDR of the output and its improvement over the input, STOI of input and output; on
noise-only input the residual level (output over input, dB); on speech-only input the SI-SDR against the clean
speech (how much the speech is damaged) and STOI.

`--oracle` adds three ceilings of the gain stages, computed from the clean speech: "ideal-b" applies the ideal band
gains (the clean over the noisy energy of each ERB band, at most 1) to the whole spectrum, "ideal-bm" in addition
replaces them in the deep filter's bins by the ideal per-bin magnitude mask (at most 1), and "ideal-bc" puts the clean
spectrum itself into the deep filter's bins (a perfect deep filter, phase included) with the ideal band gains above
them. A trained model can beat "ideal-bm" only where its deep filter corrects phase as well as magnitude, and no
model of this layout can beat "ideal-bc" by more than the band gains above the deep filter's bins allow.

`--dnsmos` adds the scores of a published non-intrusive quality estimator (dnsmos.py): no clean reference, so it
also judges speech whose reference recording carries its own background.
"""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import soundfile as sf
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
import dnsmos  # noqa: E402
from dsp import NB_DF, TorchDsp  # noqa: E402
from export import load_net  # noqa: E402
from metrics import segment_losses, si_sdr, stoi, tail_loss  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HOP = 480


def peer_binary():
    exe = os.path.join(HERE, "cache", "peer_denoise")
    src = os.path.join(HERE, "peers", "peer_denoise.cpp")
    if not os.path.exists(exe) or os.path.getmtime(exe) < os.path.getmtime(src):
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webrtc-audio-processing", "speexdsp"],
                               check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(["g++", "-O2", "-std=c++17", "-o", exe, src] + flags, check=True)
    return exe


def core_binary(build):
    """The core_denoise helper linked against the core and runtime libraries of a CMake build folder (one helper
    per folder, so that two builds can be measured side by side)."""
    tag = hashlib.sha1(os.path.realpath(build).encode()).hexdigest()[:10]
    exe = os.path.join(HERE, "cache", f"core_denoise-{tag}")
    src = os.path.join(HERE, "peers", "core_denoise.cpp")
    libs = [os.path.join(build, "core", "libnimbus_core.a"), os.path.join(build, "runtime", "libnimbus_runtime.a")]
    if not os.path.exists(exe) or any(os.path.getmtime(exe) < os.path.getmtime(f) for f in [src] + libs):
        os.makedirs(os.path.dirname(exe), exist_ok=True)
        flags = subprocess.run(["pkg-config", "--libs", "zlib", "libdeflate", "fftw3f"], check=True,
                               capture_output=True, text=True).stdout.split()
        # Linked under a name of its own and renamed into place: evaluations running side by side may find
        # it stale at once, and one of them may be running the old binary while another replaces it.
        tmp = f"{exe}.{os.getpid()}.tmp"
        try:
            subprocess.run(["g++", "-O2", "-std=c++20", "-I", os.path.dirname(HERE), "-o", tmp, src] + libs + flags
                           + ["-lpthread"], check=True)
            os.replace(tmp, exe)
        finally:
            if os.path.exists(tmp):
                os.remove(tmp)
    return exe


def best_lag(outputs, inputs, max_lag=2400):
    """The delay (samples) of a method's outputs against its inputs, by cross-correlation over all items."""
    from scipy.signal import fftconvolve
    score = np.zeros(max_lag + 1)
    for y, x in zip(outputs, inputs):
        # full cross-correlation; index len(x) - 1 + lag holds sum_n y[n + lag] x[n]
        c = fftconvolve(y, x[::-1])
        score += c[len(x) - 1:len(x) + max_lag]
    return int(np.argmax(score))


def align(y, lag):
    out = np.zeros_like(y)
    out[:len(y) - lag] = y[lag:]
    return out


class Methods:
    def __init__(self, args):
        self.args = args
        self.dsp = TorchDsp()
        self.net = load_net(args.checkpoint).eval() if args.checkpoint else None

    @torch.no_grad()
    def ideal(self, item, low):
        """The ideal gains of one mixture applied to its spectrum (see --oracle). low chooses the deep filter's
        bins: "band" keeps the band gains there, "mask" the ideal per-bin magnitude mask, "clean" the clean
        spectrum itself."""
        X, S = (self.dsp.stft(torch.from_numpy(item[k])[None]) for k in ("noisy", "clean"))
        ps, px = ((Z.abs() ** 2) @ self.dsp.bands.t() for Z in (S, X))
        g = (torch.sqrt(ps / (px + 1e-20)).clamp(max=1.0)) @ self.dsp.bands
        if low == "mask":
            g[..., :NB_DF] = (S[..., :NB_DF].abs() / (X[..., :NB_DF].abs() + 1e-20)).clamp(max=1.0)
        Y = X * g
        if low == "clean":
            Y[..., :NB_DF] = S[..., :NB_DF]
        return align(self.dsp.istft(Y)[0].numpy(), HOP)

    @torch.no_grad()
    def split(self, item):
        """Where the 'torch' method loses on one mixture: the gains it computes from the mixture, applied to the
        speech and to the noise alone (the gains and the deep filter are linear in the spectrum, so the two parts
        add up to the output). Returns the SI-SDR of the speech part against the clean speech (speech damage),
        and the level of the noise part over the input noise (dB) in all, below and above the deep filter's
        upper bin."""
        X, S, N = (self.dsp.stft(torch.from_numpy(item[k])[None]) for k in ("noisy", "clean", "noise"))
        m, coefs, _ = self.net.estimate(*self.dsp.features(X))
        Ys, Yn = (self.net.enhance(Z, m, coefs, self.dsp.bands) for Z in (S, N))
        n = len(item["noisy"]) - 3 * HOP
        ys = align(self.dsp.istft(Ys)[0].numpy(), HOP)[:n]
        nb = self.net.cfg.nb_df

        def level(sl):
            out, inp = ((Z[..., sl].abs() ** 2).sum() + 1e-20 for Z in (Yn, N))
            return float(10 * np.log10(out / inp))
        return si_sdr(ys, item["clean"][:n]), level(slice(None)), level(slice(0, nb)), level(slice(nb, None))

    @torch.no_grad()
    def torch(self, x):
        X = self.dsp.stft(torch.from_numpy(x)[None])
        fe, fs = self.dsp.features(X)
        Y, _, _ = self.net(X, fe, fs, self.dsp.bands)
        return align(self.dsp.istft(Y)[0].numpy(), HOP)

    def core(self, x, archive=None, build=None):
        res = subprocess.run([core_binary(build or self.args.core_build), archive or self.args.archive or "",
                              str(self.args.pf_beta)],
                             input=x.astype("<f4").tobytes(), check=True, capture_output=True)
        return np.frombuffer(res.stdout, "<f4").copy()

    def cli(self, x, archive=None, defaults=False, cli=None):
        """The command-line tool on x (cli, or --cli): at full strength with no dry mix and no lift, or with every
        setting at its default (defaults=True, what a user hears); archive replaces --archive."""
        with tempfile.TemporaryDirectory() as tmp:
            src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
            sf.write(src, x, data.SR, subtype="FLOAT")
            full = [] if defaults else ["--strength", "100", "--mix", "0", "--lift", "0"]
            cmd = [cli or self.args.cli, "-q"] + full
            archive = archive or self.args.archive
            if archive:
                cmd += ["--model", archive]
            subprocess.run(cmd + [src, dst], check=True, capture_output=True)
            y, _ = sf.read(dst, dtype="float32")
        return y[:len(x)]

    def peer(self, name, x):
        arg = {"speex": str(self.args.speex_db), "webrtc": str(self.args.webrtc_level)}[name]
        res = subprocess.run([peer_binary(), name, arg], input=x.astype("<f4").tobytes(), check=True,
                             capture_output=True)
        return np.frombuffer(res.stdout, "<f4").copy()


def evaluate(items, outputs):
    """Per-SNR and overall numbers for one method; outputs aligned with the inputs."""
    rows = {}
    for item, y in zip(items, outputs):
        x, s, key = item["noisy"], item["clean"], item["snr"]
        n = len(x) - 3 * HOP            # the very end lacks look-ahead for some methods
        x, s, y = x[:n], s[:n], y[:n]
        r = rows.setdefault(str(key), {})
        if key == "noise":
            r.setdefault("residual_db", []).append(10 * np.log10((np.mean(y ** 2) + 1e-20) / (np.mean(x ** 2) + 1e-20)))
            continue
        r.setdefault("si_sdr", []).append(si_sdr(y, s))
        r.setdefault("si_sdr_in", []).append(si_sdr(x, s))
        r.setdefault("stoi", []).append(stoi(s, y))
        r.setdefault("stoi_in", []).append(stoi(s, x))
    out = {k: {m: float(np.mean(v)) for m, v in r.items()} for k, r in rows.items()}
    for k, r in rows.items():      # per item, in the items' order, for paired comparisons of two methods
        out[k]["items"] = {m: [float(e) for e in v] for m, v in r.items()}
    for r in out.values():
        if "si_sdr" in r:
            r["si_sdr_gain"] = r["si_sdr"] - r["si_sdr_in"]
    mix = [k for k in out if k not in ("noise", "speech")]
    out["overall"] = {m: float(np.mean([out[k][m] for k in mix])) for m in ("si_sdr", "si_sdr_in", "si_sdr_gain",
                                                                             "stoi", "stoi_in")}
    mid = [k for k in mix if 0 <= float(k) <= 10]
    out["0..10dB"] = {"si_sdr_gain": float(np.mean([out[k]["si_sdr_gain"] for k in mid]))}
    return out


DAMAGE_LEVELS = (-45, -35, -25, -15)     # active speech level, dBFS
DAMAGE_GROUPS = ("actors", "others", "nonnative", "packages")
TAIL_MS = 50


def damage_items(corpus, per_level, seconds=4.0, silence=0.5, seed=4321, whisper=False):
    """Speech alone at each of DAMAGE_LEVELS, cut wherever the stretch ends (often inside a word) and followed by
    `silence` seconds of digital silence, as a take that ends at a clip edge or behind a gate; whisper=True
    whispers or breathes it (data._whisper)."""
    rng = np.random.default_rng(seed)
    n = int(seconds * data.SR) // HOP * HOP
    out = []
    for level in DAMAGE_LEVELS:
        for _ in range(per_level):
            _, clean, _ = data.make_mixture(rng, corpus, n, kind="speech", augment=False)
            if whisper:
                clean = data._whisper(rng, clean)
            clean = clean * np.float32(10 ** (level / 20) / max(data._active_rms(clean), 1e-12))
            peak = float(np.max(np.abs(clean)))
            if peak > 0.9:      # a recording cannot pass full scale: loud takes peak just below it
                clean *= np.float32(0.9 / peak)
            x = np.concatenate([clean, np.zeros(int(silence * data.SR), np.float32)])
            out.append(dict(noisy=x, clean=x.copy(), noise=np.zeros_like(x), snr=level, end=len(clean)))
    return out


HISS_SLOPES = (0, -3, -6)           # dB per octave: white, pink, brown-like
HISS_LEVELS = (-70, -60, -50)       # dBFS
HISS_SPANS = ((0.0, 1.0), (1.0, 2.0), (2.0, None))   # seconds after the hiss starts


def hiss_items(seconds=5.0, seed=2468):
    """Stationary hiss alone (data._hiss at each slope of HISS_SLOPES and level of HISS_LEVELS), starting from
    digital silence at a sample that is no frame's edge, as a microphone's noise does when a gate opens or a
    clip starts. Whatever runs it starts afresh, so the first seconds show how soon it learns the hiss."""
    rng = np.random.default_rng(seed)
    out = []
    for slope in HISS_SLOPES:
        for level in HISS_LEVELS:
            x = data._hiss(rng, int(seconds * data.SR), slope) * np.float32(10 ** (level / 20))
            start = int(rng.integers(1, HOP)) + HOP * 10
            out.append(dict(noisy=np.concatenate([np.zeros(start, np.float32), x]), start=start,
                            key=f"{slope}/{level}"))
    return out


def hiss_report(items, outputs):
    """Per slope and level: how far below the hiss the output stays over each span of HISS_SPANS (dB)."""
    res = {}
    for it, y in zip(items, outputs):
        x, a = it["noisy"], it["start"]
        end = len(x) - 3 * HOP
        spans = []
        for lo, hi in HISS_SPANS:
            i, j = a + int(lo * data.SR), end if hi is None else a + int(hi * data.SR)
            spans.append(float(10 * np.log10((np.mean(y[i:j] ** 2) + 1e-30) / np.mean(x[i:j] ** 2))))
        res[it["key"]] = spans
    return res


def damage(items, outputs):
    """Per level: SI-SDR and STOI of the output against the input, the share of 100 ms speech segments that lose
    more than 3 dB, the worst segment's loss, and the worst loss over the last TAIL_MS before the silence (only
    where the input carries voice there, by the measure of segment_losses)."""
    rows = {}
    for it, y in zip(items, outputs):
        s = it["clean"]
        r = rows.setdefault(it["snr"], {"si_sdr": [], "stoi": [], "lost": [], "tail": []})
        r["si_sdr"].append(si_sdr(y, s))
        r["stoi"].append(stoi(s[:it["end"]], y[:it["end"]]))
        r["lost"].append(segment_losses(y, s))
        tail = tail_loss(y, s, it["end"], tail_ms=TAIL_MS)
        if tail is not None:
            r["tail"].append(tail)
    res = {}
    for level, r in rows.items():
        lost = np.concatenate(r["lost"])
        res[str(level)] = dict(si_sdr=float(np.mean(r["si_sdr"])), si_sdr_min=float(np.min(r["si_sdr"])),
                               stoi=float(np.mean(r["stoi"])), over3=float(np.mean(lost > 3.0)),
                               worst=float(np.max(lost)), tail=float(np.max(r["tail"])) if r["tail"] else float("nan"),
                               items=dict(si_sdr=[float(e) for e in r["si_sdr"]], stoi=[float(e) for e in r["stoi"]],
                                          over3=[float(np.mean(e > 3.0)) for e in r["lost"]]))
    return res


SILENCE_WAYS = ("ahead", "pause")


def after_silence_items(corpus, per_snr, seed=1357):
    """The noise alone and the 0 dB mixtures of validation_set with half a second of digital silence (and up to a
    frame more): ahead of the take ("ahead": a clip's start, a gate ahead of the plug-in opening), or as a pause after
    its first second ("pause": that gate closing between two phrases). The sound comes back at a random sample of a
    frame; the second after the silence is what after_silence_report measures."""
    rng = np.random.default_rng(seed)
    out = []
    for it in data.validation_set(corpus, per_snr=per_snr):
        if it["snr"] not in ("noise", 0):
            continue
        for way in SILENCE_WAYS:
            gap = data.SR // 2 + int(rng.integers(0, HOP))
            if way == "ahead":
                x, s = (np.concatenate([np.zeros(gap, np.float32), v]) for v in (it["noisy"], it["clean"]))
                start = gap
            else:
                x, s = it["noisy"].copy(), it["clean"].copy()
                x[data.SR:data.SR + gap], s[data.SR:data.SR + gap] = 0, 0
                start = data.SR + gap
            out.append(dict(noisy=x, clean=s, snr=it["snr"], way=way, start=start))
    return out


def after_silence_report(items, outputs):
    """Over the second after the digital silence of after_silence_items, per way: noise alone left over (dB) and
    the SI-SDR of the 0 dB mixtures (dB); means and per-item values."""
    res = {}
    for it, y in zip(items, outputs):
        i, j = it["start"], it["start"] + data.SR
        x, s = it["noisy"][i:j], it["clean"][i:j]
        if it["snr"] == "noise":
            left = 10 * np.log10((np.mean(y[i:j] ** 2) + 1e-30) / np.mean(x ** 2))
            key, v = f"{it['way']}: noise alone left over dB", left
        else:
            key, v = f"{it['way']}: 0 dB mixtures SI-SDR dB", si_sdr(y[i:j], s)
        res.setdefault(key, []).append(float(v))
    return {k: {"mean": float(np.mean(v)), "items": v} for k, v in res.items()}


def damage_report(args, runners):
    """The speech-only table per held-out group and level (damage_items), every method side by side; and the
    STOI gain per input SNR on each group's mixtures."""
    report = {}
    for group in DAMAGE_GROUPS:
        corpus = data.Corpus("val", extra=False, voices=group)
        if not corpus.speech:
            print(f"{group}: no held-out speech (for packages: run training/fetch_speech.py first)")
            continue
        items = damage_items(corpus, args.per_level, whisper=args.whispered)
        print(f"\nspeech alone{', whispered or breathy' if args.whispered else ''}, {group}, followed by digital silence ({args.per_level} per level): SI-SDR mean/min "
              f"dB, STOI, 100 ms segments losing > 3 dB, worst segment loss dB, worst loss over the last {TAIL_MS} "
              f"ms before the silence dB")
        print(f"{'method':10} {'level':>6} {'SI-SDR':>7} {'min':>6} {'STOI':>6} {'>3 dB':>6} {'worst':>6} {'tail':>6}")
        for name, run in runners.items():
            if name == "noisy":
                continue
            res = damage(items, [run(it["noisy"]) for it in items])
            report.setdefault(group, {})[name] = {"speech": res}
            for level, r in res.items():
                print(f"{name:10} {level:>6} {r['si_sdr']:7.2f} {r['si_sdr_min']:6.1f} {r['stoi']:6.3f} "
                      f"{100 * r['over3']:5.1f}% {r['worst']:6.1f} {r['tail']:6.2f}")
        mix = [it for it in data.validation_set(corpus, per_snr=args.per_snr) if it["snr"] not in ("noise", "speech")]
        print(f"STOI, {group}, noisy input -> output (gain), {args.per_snr} per SNR")
        print(f"{'method':10} " + " ".join(f"{str(k) + ' dB':>20}" for k in data.VAL_SNRS if k != "noise"))
        for name, run in runners.items():
            if name == "noisy":
                continue
            res = evaluate(mix, [run(it["noisy"]) for it in mix])
            report[group][name]["stoi"] = {k: (res[str(k)]["stoi_in"], res[str(k)]["stoi"]) for k in data.VAL_SNRS}
            report[group][name]["stoi_items"] = {
                k: [o - i for i, o in zip(res[str(k)]["items"]["stoi_in"], res[str(k)]["items"]["stoi"])]
                for k in data.VAL_SNRS}
            print(f"{name:10} " + " ".join(f"{res[str(k)]['stoi_in']:.3f}->{res[str(k)]['stoi']:.3f} "
                                           f"({res[str(k)]['stoi'] - res[str(k)]['stoi_in']:+.3f})"
                                           for k in data.VAL_SNRS))
        after = after_silence_items(corpus, args.per_snr)
        print(f"after digital silence, {group} ({args.per_snr} takes each): over the second after it")
        for name, run in runners.items():
            if name == "noisy":
                continue
            res = after_silence_report(after, [run(it["noisy"]) for it in after])
            report[group][name]["after_silence"] = res
            print(f"{name:10} " + "; ".join(f"{k} {r['mean']:.1f}" for k, r in res.items()))
    return hiss_section(runners, report)


def hiss_section(runners, report):
    """Every method of `runners` on hiss_items, printed and stored as report["hiss"][method]."""
    hiss = hiss_items()
    print("\nhiss alone after digital silence: left over dB over its first second / the next / after 2 s")
    for name, run in runners.items():
        if name == "noisy":
            continue
        res = hiss_report(hiss, [run(it["noisy"]) for it in hiss])
        report.setdefault("hiss", {})[name] = res
        print(f"{name:10} " + " ".join(f"{k}: " + "/".join(f"{v:.1f}" for v in r) for k, r in res.items()))
    return report


def print_table(results):
    keys = [str(k) for k in data.VAL_SNRS] + ["overall"]
    print(f"{'method':8} {'input SNR':>9} {'SI-SDR':>7} {'gain':>6} {'STOI in':>7} {'STOI':>6}")
    for name, res in results.items():
        for k in keys:
            r = res[k]
            print(f"{name:8} {k:>9} {r['si_sdr']:7.2f} {r['si_sdr_gain']:6.2f} {r['stoi_in']:7.3f} {r['stoi']:6.3f}")
        print(f"{name:8} {'0..10 dB':>9} gain {res['0..10dB']['si_sdr_gain']:.2f} dB; noise-only residual "
              f"{res['noise']['residual_db']:.1f} dB; speech-only SI-SDR {res['speech']['si_sdr']:.1f} dB, "
              f"STOI {res['speech']['stoi']:.3f}")


def add_quality(result, items, outputs, estimator):
    """Mean non-intrusive scores (signal, background, overall) per input SNR and on speech-only input, and their
    mean over 0 ... 10 dB, into one method's result. Noise-only outputs have no speech to score."""
    keep = [i for i, it in enumerate(items) if it["snr"] != "noise"]
    scores = estimator.scores([outputs[i] for i in keep])
    per_key = {}
    for i, sc in zip(keep, scores):
        per_key.setdefault(str(items[i]["snr"]), []).append(sc)
    for k, v in per_key.items():
        result[k]["dnsmos"] = np.mean(v, axis=0).tolist()
        result[k]["dnsmos_items"] = [[float(e) for e in sc] for sc in v]
    mid = [k for k in per_key if k != "speech" and 0 <= float(k) <= 10]
    result["0..10dB"]["dnsmos"] = np.mean([result[k]["dnsmos"] for k in mid], axis=0).tolist()


def print_quality(results):
    keys = [str(k) for k in data.VAL_SNRS] + ["speech"]
    print("non-intrusive quality (raw P.835 outputs): overall score per input SNR; signal / background / overall "
          "over 0 ... 10 dB")
    print(f"{'method':8} " + " ".join(f"{k:>6}" for k in keys) + "   SIG   BAK  OVRL (0..10 dB)   SIG (speech only)")
    for name, res in results.items():
        if "dnsmos" not in res["0..10dB"]:
            continue
        sig, bak, ovr = res["0..10dB"]["dnsmos"]
        print(f"{name:8} " + " ".join(f"{res[k]['dnsmos'][2]:6.2f}" for k in keys) +
              f" {sig:5.2f} {bak:5.2f} {ovr:5.2f}   {res['speech']['dnsmos'][0]:5.2f}")


def print_split(items, methods):
    """Per input SNR: the 'torch' method's speech damage and the noise it leaves, from Methods.split."""
    edge = f"{methods.net.cfg.nb_df * data.SR / 960 / 1000:g} kHz"
    print(f"{'split':8} {'input SNR':>9} {'speech SI-SDR':>13} {'noise left':>10} {'< ' + edge:>10} {'> ' + edge:>10}")
    rows = {}
    for it in items:
        if it["snr"] not in ("noise", "speech"):
            rows.setdefault(it["snr"], []).append(methods.split(it))
    for snr, r in rows.items():
        sd, total, low, high = np.mean(r, 0)
        print(f"{'torch':8} {snr:>9} {sd:13.2f} {total:10.2f} {low:10.2f} {high:10.2f}")


def spectrogram_png(path, item, outputs):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from scipy import signal
    panels = [("noisy", item["noisy"]), ("clean", item["clean"])] + list(outputs.items())
    fig, axes = plt.subplots(len(panels), 1, figsize=(10, 2.2 * len(panels)), sharex=True)
    for ax, (name, x) in zip(axes, panels):
        f, t, S = signal.spectrogram(x, fs=data.SR, nperseg=1024, noverlap=768)
        ax.pcolormesh(t, f / 1000, 10 * np.log10(S + 1e-12), vmin=-130, vmax=-40, shading="auto")
        ax.set_ylabel("kHz")
        ax.set_title(name, fontsize=9)
    axes[-1].set_xlabel("s")
    fig.tight_layout()
    fig.savefig(path, dpi=80)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--checkpoint", help="weights for the 'torch' method")
    ap.add_argument("--core-build", help="CMake build folder with the core and runtime libraries: runs the 'core' "
                                         "method through the core's C interface")
    ap.add_argument("--cli", help="path of the nimbus-nr command-line tool: runs the 'cli' method (the whole "
                                  "voice engine at full strength, no dry mix, no lift)")
    ap.add_argument("--archive", help="model archive for 'core' and 'cli' (default: the built-in one)")
    ap.add_argument("--pf-beta", type=float, default=0.0, help="post-filter strength for 'core' (0: off)")
    ap.add_argument("--peers", action="store_true", help="also run the speexdsp and webrtc suppressors")
    ap.add_argument("--speex-db", type=int, default=-15, help="speexdsp noise suppression in dB (its default)")
    ap.add_argument("--webrtc-level", type=int, default=2, help="webrtc suppression level 0..3 (2 = high)")
    ap.add_argument("--per-snr", type=int, default=8)
    ap.add_argument("--candidate", help="a second model archive: runs 'cli' and 'core' with it as well ('cli-new', "
                                        "'core-new'), beside the first, in the same run")
    ap.add_argument("--candidate-build", help="a CMake build folder whose core and tools/nimbus-nr the candidate "
                    "runs through (default: those of --core-build and --cli): a change to the core measured with "
                    "the model made for it, beside the last core and model")
    ap.add_argument("--defaults", action="store_true", help="run 'cli' with every setting at its default (what a "
                    "user hears) instead of full strength without dry mix or lift")
    ap.add_argument("--damage", action="store_true", help="speech-only tables per held-out group at four input "
                    "levels, each followed by digital silence, and the STOI gain per input SNR on each group")
    ap.add_argument("--whispered", action="store_true", help="with --damage: the speech whispered or breathy "
                    "(noise-excited from its own spectral envelope, as --whisper in training)")
    ap.add_argument("--per-level", type=int, default=8, help="speech-only items per level for --damage")
    ap.add_argument("--hiss-only", action="store_true", help="only the table of hiss alone after digital silence "
                    "(seconds per model: a screen for training snapshots before the full comparison)")
    ap.add_argument("--voices", default="all", choices=("all", "actors", "others", "packages", "nonnative"),
                    help="validation speech: all, the two held-out actors only, only the held-out multi-speaker "
                         "voices, whose sentences the training never heard (the harder check), or the held-out "
                         "speech from Debian packages (other languages; fetch_speech.py), or the held-out speakers "
                         "of the 16 kHz read-English corpus (children and adults)")
    ap.add_argument("--noises", default="shared", choices=("shared", "packages"),
                    help="validation noise: the last fifth of each shared noise recording, or of each noise from "
                         "the Debian package (fetch_noise.py)")
    ap.add_argument("--dnsmos", action="store_true", help="also score every output with the non-intrusive "
                    "quality estimator in ../shared/metrics/dnsmos (no clean reference needed)")
    ap.add_argument("--json", help="write the numbers here")
    ap.add_argument("--png", help="draw spectrograms of one 5 dB mixture here")
    ap.add_argument("--split", action="store_true", help="with --checkpoint: split the 'torch' method's loss on "
                    "mixtures into speech damage and noise left over, below and above the deep filter's upper bin")
    ap.add_argument("--oracle", action="store_true", help="also show the ceilings of ideal band gains, of ideal "
                    "band gains with an ideal per-bin mask in the deep filter's bins, and of ideal band gains above "
                    "a perfect deep filter")
    ap.add_argument("--training-mixtures", action="store_true", help="mix the same sets from the training split "
                    "(training voices, first four fifths of each noise) instead: a gap to the validation numbers "
                    "is over-fitting, a shortfall on both is under-fitting")
    ap.add_argument("--threads", type=int, default=1)
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    split = "train" if args.training_mixtures else "val"
    corpus = data.Corpus(split, extra=False, voices=args.voices, noises=args.noises)
    if not corpus.speech:
        ap.error(f"no {split} speech for --voices {args.voices}" +
                 (": run training/fetch_speech.py first" if args.voices == "packages" else ""))
    if not corpus.noise:
        ap.error(f"no {split} noise for --noises {args.noises}: run training/fetch_noise.py first")
    items = data.validation_set(corpus, per_snr=args.per_snr)
    methods = Methods(args)
    runners = {"noisy": lambda x: x}
    if args.checkpoint:
        runners["torch"] = methods.torch
    if args.core_build:
        runners["core"] = methods.core
    if args.core_build and args.candidate:
        runners["core-new"] = lambda x: methods.core(x, args.candidate, build=args.candidate_build)
    if args.cli:
        runners["cli"] = lambda x: methods.cli(x, defaults=args.defaults)
        if args.candidate:
            new_cli = os.path.join(args.candidate_build, "tools", "nimbus-nr") if args.candidate_build else None
            runners["cli-new"] = lambda x: methods.cli(x, args.candidate, defaults=args.defaults, cli=new_cli)
    if args.peers:
        runners["speex"] = lambda x: methods.peer("speex", x)
        runners["webrtc"] = lambda x: methods.peer("webrtc", x)
    if args.oracle:
        for name, low in (("ideal-b", "band"), ("ideal-bm", "mask"), ("ideal-bc", "clean")):
            runners[name] = lambda it, low=low: methods.ideal(it, low)
    if args.damage or args.hiss_only:
        kept = {k: v for k, v in runners.items() if not k.startswith("ideal")}
        report = hiss_section(kept, {}) if args.hiss_only else damage_report(args, kept)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(report, f, indent=1)
        return
    estimator = None
    if args.dnsmos:
        if not dnsmos.available():
            ap.error(f"--dnsmos: no estimator at {dnsmos.MODEL}")
        estimator = dnsmos.Estimator()
    results, example, all_outputs = {}, {}, {}
    pick = next(i for i, it in enumerate(items) if it["snr"] == 5)
    for name, run in runners.items():
        outputs = [run(it) if name.startswith("ideal") else run(it["noisy"]) for it in items]
        if name in ("speex", "webrtc"):
            speech = [(y, it["noisy"]) for y, it in zip(outputs, items) if it["snr"] == "speech"]
            lag = best_lag(*zip(*speech))
            outputs = [align(y, lag) for y in outputs]
        results[name] = evaluate(items, outputs)
        if estimator and not name.startswith("ideal"):
            add_quality(results[name], items, outputs, estimator)
        example[name] = outputs[pick]
        all_outputs[name] = outputs
    print_table(results)
    if estimator:
        print_quality(results)
    if args.split and args.checkpoint:
        print_split(items, methods)
    if "torch" in all_outputs and "core" in all_outputs and not args.pf_beta:
        # Sample-by-sample agreement of the C++ core with PyTorch, over mixtures that never trip the core's
        # silence gate (the offline form has no gate) and leaving out the first frames (the offline form has no
        # spectra from before the start).
        def gated(x):
            frames = x[:len(x) // HOP * HOP].reshape(-1, HOP).astype(np.float32)
            return bool(np.any(np.mean(frames * frames, 1) < 1e-10))
        diffs = [np.max(np.abs(a[4 * HOP:-4 * HOP] - b[4 * HOP:-4 * HOP])) / (np.max(np.abs(b)) + 1e-12)
                 for a, b, it in zip(all_outputs["core"], all_outputs["torch"], items) if not gated(it["noisy"])]
        if diffs:
            print(f"core vs torch on {len(diffs)} ungated mixtures: worst sample difference {max(diffs):.2e} of "
                  f"the output peak (median {np.median(diffs):.2e})")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)
    if args.png:
        spectrogram_png(args.png, items[pick], {k: v for k, v in example.items() if k != "noisy"})


if __name__ == "__main__":
    main()
