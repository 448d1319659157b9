"""Train the suppression networks on the fly from mixtures; resumes from the last checkpoint.

    /usr/bin/python3 training/train.py --run training/runs/main

The run folder gets `last.pt` (weights, optimiser, step; written every --checkpoint-minutes and on exit),
`best.pt` (weights of the best validation score so far), `log.txt` and `val.csv` (validation numbers over time).
Stopping is safe at any moment; running the same command again continues where the last checkpoint left off.

With --workers 2 a second process (same command, --rank 1) computes the gradient of its own batch; the two
gradients are averaged before every update, so each step sees twice the batch in about 1.25 times the time of
one. Both processes hold identical weights and optimiser state; only rank 0 validates, logs and writes
checkpoints.

With --ema D rank 0 also keeps an exponential moving average of the weights (each update moves it 1 - D of the
way to the new weights). Validation then scores the average, and best.pt holds it: late in a run it is less noisy
than the weights of any one step.
"""
import argparse
import copy
import csv
import ctypes
import math
import os
import signal as sig
import subprocess
import sys
import time

# OpenBLAS keeps its own pool of one thread per core in every process, whatever torch.set_num_threads says; with
# one process per core (--workers) those pools oversubscribe the machine many times over.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
from dsp import TorchDsp  # noqa: E402
from losses import (MultiResLoss, gap_frames, keep_loss, lsnr_target, mixture_si_sdr_loss,  # noqa: E402
                    residual_loss, si_sdr_loss, spectral_loss, speech_band_weights, stoi_loss, third_octave_bands,
                    under_loss)
from metrics import segment_losses, si_sdr  # noqa: E402
from model import NetConfig, Sorvanto, post_filter  # noqa: E402


# validation speech sets scored beside the main set (evaluate.py --voices)
HONEST_VOICES = ("others", "packages", "nonnative")
QUIET_DBFS = -45.0          # the level of the quiet speech-only set (active RMS), followed by digital silence


def keep_freed_memory():
    """Stop glibc from handing large freed blocks back to the kernel after every step.

    A training step allocates and frees tens of megabytes of tensors; with the default thresholds each of them is
    a fresh mmap, and the page faults cost about a third of the step."""
    try:
        libc = ctypes.CDLL("libc.so.6")
    except OSError:
        return
    M_TRIM_THRESHOLD, M_TOP_PAD, M_MMAP_THRESHOLD = -1, -2, -3
    libc.mallopt(M_MMAP_THRESHOLD, 32 << 20)      # the largest value glibc accepts on 64-bit
    libc.mallopt(M_TRIM_THRESHOLD, 1 << 30)
    libc.mallopt(M_TOP_PAD, 256 << 20)


def learning_rate(step, args, warm_from=0):
    """Learning rate for the update after `step`: linear warm-up over the `warmup` steps after `warm_from` (the
    step at which the optimiser started with empty moments), then constant, or a half-cosine from `lr` down to
    `lr_min` between the steps `decay_from` and `decay_until`."""
    lr = args.lr * min(1.0, (max(step - warm_from, 0) + 1) / args.warmup)
    if args.decay_until > args.decay_from and step >= args.decay_from:
        t = min(1.0, (step - args.decay_from) / (args.decay_until - args.decay_from))
        lr = args.lr_min + (lr - args.lr_min) * 0.5 * (1.0 + np.cos(np.pi * t))
    return float(lr)


def score_of(res):
    """One number to pick the best weights by: the mean SI-SDR gain at 0..10 dB, plus the noise-only reduction and
    the speech-only fidelity, each capped a little beyond its target (35 dB of reduction, 30 dB SI-SDR): past
    that, trading mid-SNR gain for them is not wanted. Where recorded, quiet speech counts as well: its SI-SDR
    (same cap) and, heavily, the share of its 100 ms segments that lose more than 3 dB."""
    mid = np.mean([float(res[str(k)]) for k in (0, 5, 10)])
    score = mid + 0.2 * min(-float(res["noise"]), 35) + 0.3 * min(float(res["speech"]), 30)
    if "quiet" in res and np.isfinite(float(res["quiet"])):
        score += 0.3 * min(float(res["quiet"]), 30) - 10.0 * float(res["quietdmg"])
    return float(score)


def freeze(net, prefixes):
    """Keeps the weights whose names begin with one of prefixes out of training (their values stay those the run
    starts from, in the moving average too); returns how many tensors that is. A prefix that names no weight is
    refused, so that a misspelt module cannot quietly train everything."""
    names = [n for n, _ in net.named_parameters()]
    for pre in prefixes:
        if not any(n.startswith(pre) for n in names):
            raise SystemExit(f"--freeze {pre}: no weight's name begins with it")
    count = 0
    for n, p in net.named_parameters():
        if any(n.startswith(pre) for pre in prefixes):
            p.requires_grad_(False)
            count += 1
    return count


class Trainer:
    def __init__(self, args):
        self.args = args
        self.dsp = TorchDsp()
        self.bands = self.dsp.bands
        self.mr = MultiResLoss()
        self.under_weights = None
        self.stoi_bands = None
        cfg = NetConfig(conv_ch=args.conv_ch, gru_hidden=args.gru_hidden, dec_gru_extra=args.dec_gru_extra,
                        erb_gru_narrow=args.erb_gru_narrow, df_gru_narrow=args.df_gru_narrow,
                        enc_gru_narrow=args.enc_gru_narrow)
        self.net = Sorvanto(cfg)
        frozen = freeze(self.net, args.freeze or [])
        self.opt = torch.optim.AdamW([p for p in self.net.parameters() if p.requires_grad], lr=args.lr,
                                     weight_decay=1e-4)
        self.step = 0
        self.hours = 0.0
        self.best = -1e9
        self.skipped = 0
        self.rank = args.rank
        self.ema = None
        self.warm_from = 0
        os.makedirs(args.run, exist_ok=True)
        if frozen:
            self.log(f"{frozen} weight tensors under {', '.join(args.freeze)} stay as they start")
        self.last = os.path.join(args.run, "last.pt")
        if os.path.exists(self.last):
            st = torch.load(self.last, map_location="cpu")
            self.net.load_state_dict(st["model"])
            self.opt.load_state_dict(st["optim"])
            self.step, self.hours, self.best = st["step"], st.get("hours", 0.0), st.get("best", -1e9)
            self.warm_from = st.get("warm_from", 0)
            self.log(f"resumed at step {self.step} ({self.hours:.2f} h trained)")
            if args.ema and not self.rank:
                self.ema = self.averaged_copy(st.get("ema"))
            self.best = self.best_recorded(self.best)
        elif args.init:
            st = torch.load(args.init, map_location="cpu")
            # Layers the saved network lacks (further GRUs) keep their pass-through start.
            missing, unexpected = self.net.load_state_dict(st["model"], strict=False)
            if unexpected or any(".more" not in k for k in missing):
                raise SystemExit(f"{args.init} does not fit this network: missing {missing}, unexpected {unexpected}")
            if missing:
                self.log(f"{len(missing)} tensors of further GRU layers start as pass-through")
            self.step, self.hours = st.get("step", 0), st.get("hours", 0.0)
            # The optimiser starts with empty moments here: warm up again, and draw data not drawn at step 0.
            self.warm_from = self.step
            self.log(f"started from the weights in {args.init} (step {self.step})")
        # Seeded by the start step, so a resumed or restarted run draws mixtures not drawn before.
        self.rng = np.random.default_rng(args.seed + self.step + 1_000_003 * self.rank)
        if args.ema and not self.rank and self.ema is None:
            self.ema = self.averaged_copy(None)
        self.train_corpus = data.Corpus("train")
        self.val_corpus = data.Corpus("val")
        self.val_set = data.validation_set(self.val_corpus, per_snr=args.val_per_snr)
        # Two harder checks, recorded beside the score but not part of it: speech whose sentences (and, for the
        # packages, languages) the training never heard, at 0, 5 and 10 dB.
        self.quiet_set = [self.quiet(it) for it in self.val_set if it["snr"] == "speech"]
        self.honest_sets = {}
        for voices in HONEST_VOICES:
            corpus = data.Corpus("val", voices=voices)
            if corpus.speech:
                self.honest_sets[voices] = [it for it in data.validation_set(corpus, per_snr=args.val_per_snr)
                                            if it["snr"] in (0, 5, 10)]
        extra = self.train_corpus.extra_speech
        # A fresh checkout has neither: without this the shares would silently go to the base corpus and the run
        # would train on another mix than the one it was asked for.
        if args.extra_speech > 0 and not extra:
            raise SystemExit(f"--extra-speech {args.extra_speech:g} asks for speech from Debian packages, and none is "
                             "fetched: run training/fetch_speech.py first (or pass --extra-speech 0)")
        if args.extra_noise > 0 and not self.train_corpus.extra_noise:
            raise SystemExit(f"--extra-noise {args.extra_noise:g} asks for noise from Debian packages, and none is "
                             "fetched: run training/fetch_noise.py first (or pass --extra-noise 0)")
        self.log(f"{len(self.train_corpus.speech)} training utterances and {len(extra)} more from Debian packages "
                 f"({sum(len(x) for x, _, _ in extra) / data.SR / 3600:.2f} h, in {args.extra_speech:.0%} of the "
                 f"mixtures), {len(self.train_corpus.nonnative)} from the 16 kHz read-English speakers "
                 f"(in {args.nonnative:.0%}), {len(self.train_corpus.multi)} multi-speaker ones alone in "
                 f"{args.multi:.0%} of the rest, {len(self.train_corpus.noise)} noises and {len(self.train_corpus.extra_noise)} more "
                 f"from Debian packages (in {args.extra_noise:.0%} of the draws); "
                 f"{len(self.val_set)} validation mixtures; {sum(p.numel() for p in self.net.parameters())} "
                 f"parameters")

    @staticmethod
    def quiet(item):
        """A speech-only validation item at QUIET_DBFS, followed by half a second of digital silence."""
        g = np.float32(10 ** (QUIET_DBFS / 20) / max(data._active_rms(item["clean"]), 1e-9))
        x = np.concatenate([item["clean"] * g, np.zeros(data.SR // 2, np.float32)])
        return dict(noisy=x, clean=x.copy(), noise=np.zeros_like(x), snr="speech")

    def averaged_copy(self, saved):
        """The network that holds the moving average: the saved one when there is one, else the current weights."""
        ema = copy.deepcopy(self.net).eval().requires_grad_(False)
        if saved is not None:
            ema.load_state_dict(saved)
        else:
            self.log("weight average starts from the current weights")
        return ema

    @torch.no_grad()
    def update_average(self):
        keep = self.args.ema
        for e, p in zip(self.ema.state_dict().values(), self.net.state_dict().values()):
            if e.is_floating_point():
                e.mul_(keep).add_(p, alpha=1.0 - keep)
            else:
                e.copy_(p)

    def best_recorded(self, fallback):
        """The score of the weights in best.pt by the current scoring rule (the rule may have changed since)."""
        path = os.path.join(self.args.run, "best.pt")
        if not os.path.exists(path):
            return fallback
        return score_of(torch.load(path, map_location="cpu")["validation"])

    def log(self, text):
        if self.rank:
            return
        line = time.strftime("%Y-%m-%d %H:%M:%S ") + text
        print(line, flush=True)
        with open(os.path.join(self.args.run, "log.txt"), "a") as f:
            f.write(line + "\n")

    def save(self):
        if self.rank:
            return
        state = {"model": self.net.state_dict(), "optim": self.opt.state_dict(), "step": self.step,
                 "hours": self.hours, "best": self.best, "warm_from": self.warm_from, "config": self.net.cfg.as_dict()}
        if self.ema is not None:
            state["ema"] = self.ema.state_dict()
        torch.save(state, self.last + ".tmp")
        os.replace(self.last + ".tmp", self.last)

    def batch(self):
        n = int(self.args.seconds * data.SR) // 480 * 480
        a = self.args
        level = (a.level_min, a.level_max) if a.level_max > a.level_min else None
        items = [data.make_mixture(self.rng, self.train_corpus, n, snr_focus=a.snr_focus,
                                   extra_share=a.extra_speech, speed_share=a.speed, noise_share=a.noise_only,
                                   extra_noise_share=a.extra_noise, speech_share=a.speech_only,
                                   nonnative_share=a.nonnative, multi_share=a.multi, speech_level=level, whisper_share=a.whisper,
                                   cut_share=a.cut_silence, hiss_share=a.hiss, gap_share=a.gap)
                 for _ in range(self.args.batch)]
        if a.core_gate:
            items = [data.core_view(*it) for it in items]
        noisy, clean, noise = (torch.from_numpy(np.stack(x)) for x in zip(*items))
        return noisy, clean, noise

    @staticmethod
    def frame_mask(rows, frames):
        """[B, frames] float from one per-frame boolean array per row, cut or padded with 0 to `frames`."""
        out = np.zeros((len(rows), frames), np.float32)
        for i, r in enumerate(rows):
            n = min(frames, len(r))
            out[i, :n] = r[:n]
        return torch.from_numpy(out)

    def onset_mask(self, noisy, snr, frames):
        """[B, frames] float: 1 on the spectra of the first --onset-ms after digital silence or a row's start
        (data.onset_frames), 0 elsewhere, and 0 on the whole of a row whose speech-to-noise ratio snr is below
        --onset-snr."""
        span = max(1, round(self.args.onset_ms / 10))
        rows = [data.onset_frames(x, span) if r >= self.args.onset_snr else () for x, r in zip(noisy.numpy(), snr)]
        return self.frame_mask(rows, frames)

    def after_silence_mask(self, noisy, frames):
        """[B, frames] float: 1 on the spectra of the first --after-silence-ms of sound that follows digital
        silence (not sound that begins a row; with --after-silence-pauses only sound after a pause that follows
        earlier sound of the row), 0 elsewhere."""
        span = max(1, round(self.args.after_silence_ms / 10))
        pauses = self.args.after_silence_pauses
        return self.frame_mask([data.onset_frames(x, span, from_start=False, pauses_only=pauses)
                                for x in noisy.numpy()], frames)

    def gap_rows_and_frames(self, S, N, snr):
        """([B] bool, [B, T] float) for the noise between words: rows whose speech stands at least --gaps-snr dB
        above their noise (snr), and in them the frames whose clean spectrum lies at least --gaps-below dB under
        the noise's."""
        frames = gap_frames(S, N, self.args.gaps_below)
        rows = (snr >= self.args.gaps_snr) & torch.isfinite(snr) & (frames.sum(1) > 0)
        return rows, frames

    def losses(self, noisy, clean, noise, net=None):
        X = self.dsp.stft(noisy)
        S = self.dsp.stft(clean)
        N = self.dsp.stft(noise)
        fe, fs = self.dsp.features(X)
        net = net if net is not None else self.net
        # each row's speech-to-noise ratio in dB, for the terms that pick their rows by it
        snr = torch.tensor([data.row_snr_db(c, n) for c, n in zip(clean.numpy(), noise.numpy())],
                           dtype=torch.float64)
        Y, m, lsnr = net(X, fe, fs, self.bands)
        # With --pf-beta the loss sees what the engine outputs by default: the core's post-filter after the
        # networks, so the gains learn to leave room for it where the voice is weak.
        Y = post_filter(Y, X, self.args.pf_beta)
        la = net.cfg.conv_lookahead
        valid = slice(0, Y.shape[1] - la)          # the last frames have no look-ahead yet
        spec = spectral_loss(Y[:, valid], S[:, valid])
        onset = None                               # the fresh-start mask, built once for the terms that use it
        if (self.args.w_under and self.args.w_onset) or (self.args.w_keep and self.args.keep_onset):
            onset = self.onset_mask(noisy, snr, Y.shape[1])[:, valid]
        if self.args.w_under:
            if self.under_weights is None or self.under_weights.shape[0] != Y.shape[-1]:
                self.under_weights = speech_band_weights(Y.shape[-1])
            w = self.under_weights
            if self.args.w_onset:
                w = w * (1.0 + self.args.w_onset * onset[..., None])
            under = under_loss(Y[:, valid], S[:, valid], w)
        y = self.dsp.istft(Y[:, valid])
        s = self.dsp.istft(S[:, valid])
        mr = self.mr(y, s)
        lt = lsnr_target(S, N)
        lsnr_l = torch.mean((lsnr - lt) ** 2)
        total = self.args.w_spec * spec + self.args.w_mr * mr + self.args.w_lsnr * lsnr_l
        parts = dict(spec=spec.item(), mr=mr.item(), lsnr=lsnr_l.item())
        if self.args.w_under:
            total = total + self.args.w_under * under
            parts["under"] = under.item()
        if self.args.w_residual:
            residual = residual_loss(Y[:, valid], X[:, valid], S[:, valid], self.args.residual_target,
                                     stationary_db=self.args.residual_stationary)
            total = total + self.args.w_residual * residual
            parts["residual"] = residual.item()
        if self.args.w_residual_unsteady:
            unsteady = residual_loss(Y[:, valid], X[:, valid], S[:, valid], self.args.residual_unsteady_target,
                                     stationary_db=self.args.residual_stationary, unsteady=True)
            total = total + self.args.w_residual_unsteady * unsteady
            parts["unsteady"] = unsteady.item()
        if self.args.w_gaps:
            rows, frames = self.gap_rows_and_frames(S[:, valid], N[:, valid], snr)
            gaps = residual_loss(Y[:, valid] - S[:, valid], X[:, valid], S[:, valid], self.args.gaps_target,
                                 frames=frames, rows=rows)
            total = total + self.args.w_gaps * gaps
            parts["gaps"] = gaps.item()
        if self.args.w_after_silence:
            mask = self.after_silence_mask(noisy, Y.shape[1])[:, valid]
            after = residual_loss(Y[:, valid], X[:, valid], S[:, valid], self.args.after_silence_target,
                                  frames=mask)
            total = total + self.args.w_after_silence * after
            parts["after"] = after.item()
        if self.args.w_stoi:
            if self.stoi_bands is None or self.stoi_bands.shape[0] != Y.shape[-1]:
                self.stoi_bands = third_octave_bands(Y.shape[-1])
            intel = stoi_loss(Y[:, valid], S[:, valid], self.stoi_bands)
            total = total + self.args.w_stoi * intel
            parts["stoi"] = intel.item()
        if self.args.w_keep:
            rows = snr >= self.args.keep_snr
            keep = keep_loss(Y[:, valid], S[:, valid], rows, onset if self.args.keep_onset else None,
                             margin_db=self.args.keep_margin)
            total = total + self.args.w_keep * keep
            parts["keep"] = keep.item()
        if self.args.w_sisdr:
            sisdr = si_sdr_loss(y, s, max_db=self.args.sisdr_max)
            total = total + self.args.w_sisdr * sisdr
            parts["sisdr"] = sisdr.item()
        if self.args.w_sisdr_mix:
            mix = mixture_si_sdr_loss(y, s, snr, self.args.sisdr_mix_snr, self.args.sisdr_mix_max)
            total = total + self.args.w_sisdr_mix * mix
            parts["sisdr_mix"] = mix.item()
        return total, parts, y, s

    def validated(self):
        return self.ema if self.ema is not None else self.net

    @torch.no_grad()
    def validate(self):
        """Scores the weight average when there is one, else the weights being trained."""
        net = self.validated()
        net.eval()

        def run(item):
            """Loss, output, target and the input as the pipeline's framing sees it, for one mixture."""
            noisy, clean, noise = (torch.from_numpy(item[k])[None] for k in ("noisy", "clean", "noise"))
            total, _, y, s = self.losses(noisy, clean, noise, net)
            x = self.dsp.istft(self.dsp.stft(noisy))[:, :y.shape[1]]
            return total.item(), y[0].numpy(), s[0].numpy(), x[0].numpy()

        rows = {}
        losses = []
        for item in self.val_set:
            loss, y, s, x = run(item)
            losses.append(loss)
            key = item["snr"]
            if key == "noise":
                val = 10 * np.log10((np.mean(y ** 2) + 1e-20) / (np.mean(x ** 2) + 1e-20))
            elif key == "speech":
                val = si_sdr(y, s)
            else:
                val = si_sdr(y, s) - si_sdr(x, s)
            rows.setdefault(key, []).append(val)
        res = {str(k): float(np.mean(v)) for k, v in rows.items()}
        for voices in HONEST_VOICES:
            gains = [si_sdr(y, s) - si_sdr(x, s) for _, y, s, x in map(run, self.honest_sets.get(voices, []))]
            res[voices] = float(np.mean(gains)) if gains else float("nan")
        quiet = [run(it) for it in self.quiet_set]
        res["quiet"] = float(np.mean([si_sdr(y, s) for _, y, s, _ in quiet]))
        lost = np.concatenate([segment_losses(y, s) for _, y, s, _ in quiet])
        res["quietdmg"] = float(np.mean(lost > 3.0))
        self.net.train()
        res["loss"] = float(np.mean(losses))
        res["score"] = score_of(res)
        return res

    def run(self):
        args = self.args
        stop = {"now": False}
        sig.signal(sig.SIGTERM, lambda *_: stop.update(now=True))
        sig.signal(sig.SIGINT, lambda *_: stop.update(now=True))
        last_ckpt = last_val = time.time()
        t_prev = time.time()
        acc = {}
        if self.step == 0 and not self.rank:
            self.record_validation()
        params = [p for p in self.net.parameters() if p.requires_grad]
        running = True
        while running and (args.steps == 0 or self.step < args.steps):
            lr = learning_rate(self.step, args, self.warm_from)
            for g in self.opt.param_groups:
                g["lr"] = lr
            noisy, clean, noise = self.batch()
            total, parts, _, _ = self.losses(noisy, clean, noise)
            self.opt.zero_grad()
            total.backward()
            # Every worker must take part in every step's exchange, so a stop request takes effect only
            # through it, after the same step in all of them.
            running = not (self.average_gradients(params, stop["now"]) if args.workers > 1 else stop["now"])
            gn = torch.nn.utils.clip_grad_norm_(params, args.clip)
            if torch.isfinite(gn):
                self.opt.step()
                if self.ema is not None:
                    self.update_average()
            else:
                self.skipped += 1
                self.log(f"step {self.step}: non-finite gradient, update skipped ({self.skipped} so far)")
                gn = torch.tensor(0.0)
            self.step += 1
            now = time.time()
            self.hours += (now - t_prev) / 3600
            t_prev = now
            for k, v in dict(parts, total=total.item(), gnorm=gn.item()).items():
                acc[k] = acc.get(k, 0.0) + v
            if self.step % args.log_every == 0:
                self.log(f"step {self.step} " + " ".join(f"{k} {v / args.log_every:.4g}" for k, v in acc.items())
                         + f" lr {lr:.2g} h {self.hours:.3f}")
                acc = {}
            if self.rank:
                continue
            if now - last_val > args.val_minutes * 60:
                self.record_validation()
                last_val = time.time()
                t_prev = last_val
            if now - last_ckpt > args.checkpoint_minutes * 60:
                self.save()
                last_ckpt = time.time()
        self.save()
        self.log(f"stopped at step {self.step}")

    def average_gradients(self, params, stopping):
        """Averages the gradients over the worker processes; true when any of them has been asked to stop.

        Every worker ends its run after the same step, so none waits for a partner that has gone."""
        import torch.distributed as dist
        flat = torch.cat([p.grad.reshape(-1) for p in params] + [torch.tensor([1.0 if stopping else 0.0])])
        dist.all_reduce(flat)
        flat /= self.args.workers
        at = 0
        for p in params:
            n = p.grad.numel()
            p.grad.copy_(flat[at:at + n].view_as(p.grad))
            at += n
        return bool(flat[-1] > 0)

    def record_validation(self):
        res = self.validate()
        path = os.path.join(self.args.run, "val.csv")
        keys = (["loss", "score"] + [str(s) for s in data.VAL_SNRS] + ["noise", "speech"] + list(HONEST_VOICES)
                + ["quiet", "quietdmg"])
        header = ["time", "step", "hours"] + keys
        if os.path.exists(path):
            with open(path, newline="") as f:
                rows = list(csv.reader(f))
            if rows and rows[0] != header:         # a file from before the newer columns: their cells stay empty
                with open(path + ".tmp", "w", newline="") as f:
                    csv.writer(f).writerows([header] + rows[1:])
                os.replace(path + ".tmp", path)
        new = not os.path.exists(path)
        with open(path, "a", newline="") as f:
            w = csv.writer(f)
            if new:
                w.writerow(header)
            w.writerow([time.strftime("%Y-%m-%dT%H:%M:%S"), self.step, f"{self.hours:.3f}"]
                       + [f"{res[k]:.3f}" for k in keys])
        self.log("validation " + " ".join(f"{k} {res[k]:.3f}" for k in keys))
        if res["score"] > self.best:
            self.best = res["score"]
            torch.save({"model": self.validated().state_dict(), "config": self.net.cfg.as_dict(), "step": self.step,
                        "hours": self.hours, "validation": res}, os.path.join(self.args.run, "best.pt"))
        self.save()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--run", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "runs", "main"))
    ap.add_argument("--init", help="weights to start a new run from (ignored when the run has a checkpoint)")
    ap.add_argument("--batch", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--lr", type=float, default=5e-4)
    ap.add_argument("--warmup", type=int, default=200)
    ap.add_argument("--decay-from", type=int, default=0, help="step at which a cosine decay of the rate starts")
    ap.add_argument("--decay-until", type=int, default=0, help="step at which it reaches --lr-min (0: no decay)")
    ap.add_argument("--lr-min", type=float, default=1e-5)
    ap.add_argument("--clip", type=float, default=1.0)
    ap.add_argument("--steps", type=int, default=0, help="stop after this many steps (0: run until stopped)")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--seed", type=int, default=42)
    ap.add_argument("--conv-ch", type=int, default=64)
    ap.add_argument("--gru-hidden", type=int, default=256)
    ap.add_argument("--dec-gru-extra", type=int, default=0,
                    help="further residual GRU layers in each decoder (start out passing their input through)")
    ap.add_argument("--erb-gru-narrow", type=int, default=0,
                    help="width of one more residual GRU layer in the gain decoder alone (0: none)")
    ap.add_argument("--df-gru-narrow", type=int, default=0,
                    help="width of one more residual GRU layer in the deep-filter decoder alone (0: none)")
    ap.add_argument("--enc-gru-narrow", type=int, default=0,
                    help="width of a residual GRU layer after the encoder's GRU (0: none)")
    ap.add_argument("--w-spec", type=float, default=5000.0)
    ap.add_argument("--w-mr", type=float, default=100.0)
    ap.add_argument("--w-lsnr", type=float, default=5e-3)
    ap.add_argument("--w-sisdr", type=float, default=0.0,
                    help="weight of the time-domain SI-SDR term (negative dB, rows with speech only)")
    ap.add_argument("--freeze", action="append", metavar="MODULE",
                    help="keep the weights under MODULE (a prefix of their names, e.g. enc.emb_gru) as they start; "
                         "may be repeated")
    ap.add_argument("--w-stoi", type=float, default=0.0,
                    help="weight of the intelligibility term: 1 minus the short-time intelligibility of the output "
                         "(band envelopes over 384 ms, pauses left out) on rows with speech")
    ap.add_argument("--sisdr-max", type=float, default=math.inf,
                    help="SI-SDR in dB at which the SI-SDR term saturates for a row (speech alone reaches far past "
                         "what can be heard; inf: no limit)")
    ap.add_argument("--w-sisdr-mix", type=float, default=0.0,
                    help="weight of a second SI-SDR term over the mixtures alone (rows with speech whose noise "
                         "lies within --sisdr-mix-snr dB of it or above): near-perfect rows of speech alone pull "
                         "the first term's gradient towards themselves, this one keeps a pull on the noisy rows")
    ap.add_argument("--sisdr-mix-snr", type=float, default=20.0,
                    help="highest speech-to-noise ratio in dB of a row the mixture SI-SDR term counts")
    ap.add_argument("--sisdr-mix-max", type=float, default=30.0,
                    help="SI-SDR in dB at which the mixture term saturates for a row")
    ap.add_argument("--snr-focus", type=float, default=0.15,
                    help="share of speech-and-noise mixtures drawn from -5 ... 10 dB instead of -5 ... 30 dB")
    ap.add_argument("--extra-speech", type=float, default=0.3,
                    help="share of mixtures whose speech comes from the Debian packages (fetch_speech.py), when fetched")
    ap.add_argument("--speed", type=float, default=0.3,
                    help="share of utterances played faster or slower (-12 ... +12 %%, pitch with tempo)")
    ap.add_argument("--extra-noise", type=float, default=0.2,
                    help="share of noise draws from the Debian package noise (fetch_noise.py), when fetched")
    ap.add_argument("--noise-only", type=float, default=0.08,
                    help="share of mixtures with noise and no speech (what the suppressor must remove whole)")
    ap.add_argument("--speech-only", type=float, default=0.06,
                    help="share of mixtures with speech and no noise (the target is the input: what must pass whole)")
    ap.add_argument("--nonnative", type=float, default=0.0,
                    help="share of mixtures whose speech comes from the 16 kHz read-English speakers (low band)")
    ap.add_argument("--multi", type=float, default=0.0,
                    help="share of the mixtures not from the 16 kHz speakers whose speech comes from the "
                         "multi-speaker voices alone (otherwise a few per cent of the speech)")
    ap.add_argument("--level-min", type=float, default=0.0,
                    help="with --level-max: the speech's active level is drawn from this range (dBFS) instead of "
                         "the whole mixture's RMS from -45 ... -12 dBFS")
    ap.add_argument("--whisper", type=float, default=0.0, help="share of mixtures whose speech is whispered or "
                    "breathy (noise-excited from the voice's own spectral envelope)")
    ap.add_argument("--level-max", type=float, default=0.0)
    ap.add_argument("--cut-silence", type=float, default=0.0, help="share of mixtures that end in digital "
                    "silence from a random point on (a clip edge, a gate ahead of the plug-in) or start from it "
                    "mid-frame (a clip's start, a gate opening); noise alone included")
    ap.add_argument("--gap", type=float, default=0.0, help="share of mixtures with a pause of digital silence "
                    "inside (0.1 ... 0.8 s, a gate ahead of the plug-in closing between phrases); noise alone included")
    ap.add_argument("--hiss", type=float, default=0.0, help="share of noise draws that are stationary hiss of a "
                    "random spectral slope instead of a recording (a microphone's own noise)")
    ap.add_argument("--w-under", type=float, default=0.0,
                    help="weight of the speech-removal term: compressed output below the clean target, weighted "
                         "towards the speech band (in the units of --w-spec)")
    ap.add_argument("--w-onset", type=float, default=0.0,
                    help="extra weight of the speech-removal term over the first --onset-ms of sound after digital "
                         "silence or a mixture's start, where the networks meet a voice from a state that has "
                         "heard nothing of it (a multiple of the term's own weight there)")
    ap.add_argument("--onset-ms", type=float, default=300.0)
    ap.add_argument("--w-keep", type=float, default=0.0,
                    help="weight of the level-lost term: on rows whose speech stands at least --keep-snr dB above "
                         "their noise, the dB by which each 100 ms segment of voice comes out more than "
                         "--keep-margin dB quieter than the clean target (a level: it holds a quiet line as firmly "
                         "as a loud one, against the terms on noise after digital silence)")
    ap.add_argument("--keep-snr", type=float, default=20.0)
    ap.add_argument("--keep-margin", type=float, default=1.0)
    ap.add_argument("--keep-onset", action="store_true",
                    help="measure the level-lost term only on the segments within --onset-ms of a fresh start "
                         "(those of rows below --onset-snr are left out as well)")
    ap.add_argument("--onset-snr", type=float, default=-math.inf,
                    help="weigh onsets only on rows whose speech is at least this many dB above their noise "
                         "(speech alone is infinitely so): at a fresh start in loud noise, holding back is right")
    ap.add_argument("--w-residual", type=float, default=0.0,
                    help="weight of the noise-alone term: on rows without speech, the output's level relative to "
                         "the input's above --residual-target, in dB")
    ap.add_argument("--residual-target", type=float, default=-45.0)
    ap.add_argument("--residual-stationary", type=float, default=None,
                    help="apply the noise-alone term only to rows whose input level varies over its frames by at "
                         "most this standard deviation in dB (steady hiss and hum, not babble or traffic)")
    ap.add_argument("--w-residual-unsteady", type=float, default=0.0,
                    help="weight of the noise-alone term on the rows --residual-stationary leaves out (animal "
                         "calls, bells, clatter), against its own --residual-unsteady-target")
    ap.add_argument("--residual-unsteady-target", type=float, default=-40.0)
    ap.add_argument("--w-gaps", type=float, default=0.0,
                    help="weight of the level term on the noise left between words: the error (output minus clean) "
                         "against the input over the frames whose voice lies --gaps-below dB under the noise, in rows "
                         "at least --gaps-snr dB above their noise, against --gaps-target")
    ap.add_argument("--gaps-target", type=float, default=-35.0)
    ap.add_argument("--gaps-below", type=float, default=10.0)
    ap.add_argument("--gaps-snr", type=float, default=10.0)
    ap.add_argument("--w-after-silence", type=float, default=0.0,
                    help="weight of the noise-alone term measured over the first --after-silence-ms after digital "
                         "silence alone (a clip's start, a gate opening), against --after-silence-target: a state "
                         "left by silence must not pass what follows it")
    ap.add_argument("--after-silence-ms", type=float, default=1000.0)
    ap.add_argument("--after-silence-target", type=float, default=-35.0)
    ap.add_argument("--after-silence-pauses", action="store_true",
                    help="measure the after-silence term only after pauses inside a row (sound, digital silence, "
                         "sound), not where a row's first sound follows digital silence: the networks have heard "
                         "the noise before a pause, while at a fresh start a hiss and a fricative look alike")
    ap.add_argument("--core-gate", action="store_true",
                    help="train on what the core's networks see: frames its silence gate skips (digital silence "
                         "past a short hold) are taken out of each mixture (data.core_view)")
    ap.add_argument("--pf-beta", type=float, default=0.0,
                    help="post-filter strength applied after the networks in training and validation, as the "
                         "engine applies it (its default post-filter amount gives 0.02; 0: none)")
    ap.add_argument("--val-per-snr", type=int, default=8)
    ap.add_argument("--val-minutes", type=float, default=12)
    ap.add_argument("--checkpoint-minutes", type=float, default=5)
    ap.add_argument("--log-every", type=int, default=20)
    ap.add_argument("--ema", type=float, default=0.0,
                    help="decay of a moving average of the weights that validation scores and best.pt keeps (0: off)")
    ap.add_argument("--workers", type=int, default=1, help="processes sharing each step (data parallel)")
    ap.add_argument("--rank", type=int, default=0, help=argparse.SUPPRESS)
    ap.add_argument("--port", type=int, default=29533, help="loopback port the workers meet on")
    args = ap.parse_args()
    if args.w_residual_unsteady and args.residual_stationary is None:
        ap.error("--w-residual-unsteady needs --residual-stationary: the unsteady rows are those it leaves out")
    keep_freed_memory()
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    partners = []
    if args.workers > 1:
        import torch.distributed as dist
        os.environ.setdefault("GLOO_SOCKET_IFNAME", "lo")
        if args.rank == 0:
            partners = [subprocess.Popen([sys.executable] + sys.argv + ["--rank", str(r)])
                        for r in range(1, args.workers)]
        dist.init_process_group("gloo", init_method=f"tcp://127.0.0.1:{args.port}", rank=args.rank,
                                world_size=args.workers)
    Trainer(args).run()
    for p in partners:
        p.wait()


if __name__ == "__main__":
    main()
