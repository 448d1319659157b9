"""Two model archives side by side in one run, through the C++ core and the command-line tool with its default
settings, against the floors a new built-in model must clear; prints one Markdown table per measure.

    /usr/bin/python3 training/compare_models.py --build build --candidate /tmp/new.tar.gz [--baseline OLD]
    /usr/bin/python3 training/compare_models.py --build build --candidate /tmp/new.tar.gz --hiss-only

`--build` is a CMake build folder with the core libraries and tools/nimbus-nr. The baseline defaults to the
built-in archive. `--candidate-build` runs the candidate through another build folder's core and tool (a change to
the core that lands with the model trained for it, beside the last core and model). The evaluate.py runs behind it
(speech alone before digital silence per held-out group and level, the STOI gain per input SNR per group, noise
alone and mixtures after digital silence, stationary hiss alone after digital silence, and the mixtures of each
voice set with the non-intrusive quality scores) run as separate processes, --jobs at a time; every one of
them measures both archives on the same items, so each measure's per-item differences tell a change from the
sampling of the items: the last table per method lists the measures on which the candidate is worse or better
than the baseline by more than twice the standard error of that paired difference and more than a negligible
amount (NEGLIGIBLE).
"""
import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LEVELS = ("-45", "-35", "-25", "-15")
GROUPS = ("actors", "others", "nonnative", "packages")
MIX_SETS = ("all", "others", "nonnative", "packages")
METHODS = (("cli", "cli-new", "the tool, default settings"), ("core", "core-new", "the suppressor alone"))

# floors: speech alone SI-SDR (dB), share of 100 ms segments losing > 3 dB, loss over the last 50 ms before the
# silence (dB), STOI gain at 0, 5 and 10 dB, noise alone left over (dB), signal score of speech alone against the
# input's. The SI-SDR gain at 0-10 dB has the baseline's own figure on the same mixtures as its floor.
FLOOR_SI_SDR, FLOOR_OVER3, FLOOR_TAIL = 30.0, 0.01, 1.0
FLOOR_STOI_GAIN, FLOOR_NOISE, FLOOR_SIG = 0.03, -30.0, 0.05


# changes too small to hear or to matter, per unit: those of the runtime's weight-precision check (0.1 dB, 0.002
# of STOI), half a percent of the speech segments, 0.02 of the signal score
NEGLIGIBLE = {"dB": 0.1, "STOI": 0.002, "share": 0.005, "score": 0.02}


def paired(old, new, higher_is_better=True, negligible=0.0):
    """The candidate's change on one measure over the same items, in the measure's units: the mean paired
    difference new - old, twice its standard error, and whether it is a loss or a win, one that exceeds both
    that and `negligible` (None when the items are too few to tell, or missing from an earlier run's --json)."""
    if not old or not new or len(old) != len(new) or len(old) < 3:
        return None
    d = np.asarray(new, float) - np.asarray(old, float)
    mean, two_se = float(d.mean()), float(2 * d.std(ddof=1) / np.sqrt(len(d)))
    better = mean if higher_is_better else -mean
    bar = max(two_se, negligible)
    verdict = "loss" if better < -bar else ("win" if better > bar else "")
    return mean, two_se, verdict


def paired_cells(damage, mixes, old, new):
    """Every measure with per-item values: (name, old items, new items, higher is better, unit of NEGLIGIBLE)."""
    cells = []
    for group in GROUPS:
        if group not in damage:
            continue
        a, b = damage[group][old], damage[group][new]
        for lv in LEVELS:
            x, y = a["speech"][lv].get("items"), b["speech"][lv].get("items")
            if x and y:
                cells.append((f"speech alone, {group}, {lv} dBFS: SI-SDR dB", x["si_sdr"], y["si_sdr"], True, "dB"))
                cells.append((f"speech alone, {group}, {lv} dBFS: share of segments > 3 dB", x["over3"], y["over3"],
                              False, "share"))
        for k, x in a.get("stoi_items", {}).items():
            cells.append((f"STOI gain, {group}, {k} dB", x, b["stoi_items"][k], True, "STOI"))
        for k, x in a.get("after_silence", {}).items():
            if k in b.get("after_silence", {}):
                cells.append((f"after digital silence, {group}, {k}", x["items"], b["after_silence"][k]["items"],
                              "SI-SDR" in k, "dB"))
    for voices, res in mixes.items():
        a, b = res[old], res[new]
        if "items" not in a.get("0", {}):
            continue
        mid = [k for k in a if k not in ("noise", "speech", "overall", "0..10dB") and 0 <= float(k) <= 10]
        every = [k for k in a if k not in ("noise", "speech", "overall", "0..10dB")]

        def pool(r, keys, m):   # one measure's items over several SNRs
            return [e for k in keys for e in r[k]["items"][m]]
        cells.append((f"mixtures, {voices}: SI-SDR gain 0–10 dB", pool(a, mid, "si_sdr"), pool(b, mid, "si_sdr"), True,
                      "dB"))
        cells.append((f"mixtures, {voices}: STOI", pool(a, every, "stoi"), pool(b, every, "stoi"), True, "STOI"))
        cells.append((f"mixtures, {voices}: noise alone left over dB", a["noise"]["items"]["residual_db"],
                      b["noise"]["items"]["residual_db"], False, "dB"))
        cells.append((f"mixtures, {voices}: speech alone SI-SDR dB", a["speech"]["items"]["si_sdr"],
                      b["speech"]["items"]["si_sdr"], True, "dB"))
        if "dnsmos_items" in a["speech"]:
            cells.append((f"mixtures, {voices}: signal score, speech alone", [e[0] for e in a["speech"]["dnsmos_items"]],
                          [e[0] for e in b["speech"]["dnsmos_items"]], True, "score"))
    return cells


def paired_table(damage, mixes, old, new):
    """The measures on which the candidate is worse, or better, than the baseline by more than twice the standard
    error of their paired difference (what the sampling of items cannot explain) and by more than NEGLIGIBLE."""
    rows = {"loss": [], "win": []}
    for name, x, y, higher, unit in paired_cells(damage, mixes, old, new):
        r = paired(x, y, higher, NEGLIGIBLE[unit])
        if r and r[2]:
            rows[r[2]].append(f"| {name} | {np.mean(x):.3f} → {np.mean(y):.3f} | {r[0]:+.3f} ± {r[1]:.3f} |")
    out = []
    for verdict, title in (("loss", "worse"), ("win", "better")):
        out += [f"Candidate {title} beyond twice the standard error and the negligible ({len(rows[verdict])}):", "",
                "| measure | baseline → candidate | paired difference ± 2 SE |", "|---|---|---|"]
        out += rows[verdict] or ["| none | | |"]
        out.append("")
    return out


def run_evaluate(args, extra, tmp, name):
    out = os.path.join(tmp, name + ".json")
    cmd = [sys.executable, os.path.join(HERE, "evaluate.py"), "--core-build", args.build, "--cli",
           os.path.join(args.build, "tools", "nimbus-nr"), "--defaults", "--candidate", args.candidate,
           "--json", out] + (["--archive", args.baseline] if args.baseline else []) \
        + (["--candidate-build", args.candidate_build] if args.candidate_build else []) + extra
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)


def mark(ok):
    return "" if ok else " ✗"


def speech_table(damage, old, new):
    rows = ["| group | level dBFS | SI-SDR dB | segments > 3 dB | worst segment dB | last 50 ms dB |",
            "|---|---|---|---|---|---|"]
    for group in GROUPS:
        if group not in damage:
            continue
        a, b = damage[group][old]["speech"], damage[group][new]["speech"]
        for lv in LEVELS:
            x, y = a[lv], b[lv]
            rows.append(
                f"| {group} | {lv} | {x['si_sdr']:.1f}{mark(x['si_sdr'] >= FLOOR_SI_SDR)} → "
                f"{y['si_sdr']:.1f}{mark(y['si_sdr'] >= FLOOR_SI_SDR)} | "
                f"{100 * x['over3']:.1f}{mark(x['over3'] <= FLOOR_OVER3)} → "
                f"{100 * y['over3']:.1f}{mark(y['over3'] <= FLOOR_OVER3)} % | {x['worst']:.1f} → {y['worst']:.1f} | "
                f"{x['tail']:.2f}{mark(not x['tail'] > FLOOR_TAIL)} → {y['tail']:.2f}{mark(not y['tail'] > FLOOR_TAIL)} |")
    return rows


def stoi_table(damage, old, new):
    snrs = None
    rows = []
    for group in GROUPS:
        if group not in damage:
            continue
        a, b = damage[group][old]["stoi"], damage[group][new]["stoi"]
        if snrs is None:
            snrs = list(a)
            rows += ["| group | " + " | ".join(f"{k} dB" for k in snrs) + " |", "|---" * (len(snrs) + 1) + "|"]
        cells = []
        for k in snrs:
            ga, gb = a[k][1] - a[k][0], b[k][1] - b[k][0]
            need = FLOOR_STOI_GAIN if k in ("0", "5", "10") else 0.0
            cells.append(f"{ga:+.3f}{mark(ga >= need)} → {gb:+.3f}{mark(gb >= need)}")
        rows.append(f"| {group} | " + " | ".join(cells) + " |")
    return rows


def hiss_table(damage, old, new):
    """Hiss alone after digital silence: the first two seconds show how soon each model learns it from a fresh
    start; the floor of noise alone holds after them."""
    if "hiss" not in damage:
        return []
    a, b = damage["hiss"][old], damage["hiss"][new]
    rows = ["| hiss (slope dB/octave, level dBFS) | left over, first second dB | second second | after 2 s |",
            "|---|---|---|---|"]
    for k in a:
        cells = [f"{a[k][i]:.1f} → {b[k][i]:.1f}" for i in (0, 1)]
        cells.append(f"{a[k][2]:.1f}{mark(a[k][2] <= FLOOR_NOISE)} → {b[k][2]:.1f}{mark(b[k][2] <= FLOOR_NOISE)}")
        slope, level = k.split("/")
        rows.append(f"| {slope} / {level} | " + " | ".join(cells) + " |")
    return rows


def after_silence_table(damage, old, new):
    """Noise alone and 0 dB mixtures over the second after half a second of digital silence, ahead of the take or
    as a pause inside it: how soon each model finds the noise again, and whether it keeps the voice there."""
    rows, keys = [], None
    for group in GROUPS:
        a = damage.get(group, {}).get(old, {}).get("after_silence")
        b = damage.get(group, {}).get(new, {}).get("after_silence")
        if not a or not b:
            continue
        if keys is None:
            keys = [k for k in a if k in b]
            rows += ["| group | " + " | ".join(keys) + " |", "|---" * (len(keys) + 1) + "|"]
        rows.append(f"| {group} | " + " | ".join(f"{a[k]['mean']:.1f} → {b[k]['mean']:.1f}" for k in keys) + " |")
    return rows


def mixture_table(mixes, old, new):
    rows = ["| voices | SI-SDR gain 0–10 dB | SI-SDR gain, all SNRs | STOI | noise alone: left over dB | "
            "speech alone: SI-SDR dB | signal score, speech alone (input) |", "|---|---|---|---|---|---|---|"]
    for voices, res in mixes.items():
        a, b, x = res[old], res[new], res["noisy"]
        floor_mid = a["0..10dB"]["si_sdr_gain"]
        sig_in = x["speech"]["dnsmos"][0] if "dnsmos" in x["speech"] else float("nan")

        def sig(r):
            if "dnsmos" not in r["speech"]:
                return "—"
            s = r["speech"]["dnsmos"][0]
            return f"{s:.2f}{mark(s >= sig_in - FLOOR_SIG)}"
        rows.append(
            f"| {voices} | {a['0..10dB']['si_sdr_gain']:+.2f} → "
            f"{b['0..10dB']['si_sdr_gain']:+.2f}{mark(b['0..10dB']['si_sdr_gain'] >= floor_mid)} | "
            f"{a['overall']['si_sdr_gain']:+.2f} → {b['overall']['si_sdr_gain']:+.2f} | "
            f"{a['overall']['stoi']:.3f} → {b['overall']['stoi']:.3f} (input {a['overall']['stoi_in']:.3f}) | "
            f"{a['noise']['residual_db']:.1f}{mark(a['noise']['residual_db'] <= FLOOR_NOISE)} → "
            f"{b['noise']['residual_db']:.1f}{mark(b['noise']['residual_db'] <= FLOOR_NOISE)} | "
            f"{a['speech']['si_sdr']:.1f} → {b['speech']['si_sdr']:.1f} | {sig(a)} → {sig(b)} ({sig_in:.2f}) |")
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--candidate", help="the new model archive")
    ap.add_argument("--candidate-build", help="a build folder whose core and tool the candidate runs through "
                    "(default: --build's): a change to the core measured together with its model")
    ap.add_argument("--baseline", help="the model archive it is measured against (default: the built-in one)")
    ap.add_argument("--per-level", type=int, default=8, help="speech-only items per level and group")
    ap.add_argument("--per-snr", type=int, default=16, help="mixtures per input SNR and voice set")
    ap.add_argument("--jobs", type=int, default=max(1, min(len(MIX_SETS) + 1, os.cpu_count() or 1)))
    ap.add_argument("--json", help="write every number here")
    ap.add_argument("--hiss-only", action="store_true", help="only hiss alone after digital silence: a screen of "
                    "seconds for training snapshots, which must stay below the noise floor before the full run")
    ap.add_argument("--tables", metavar="JSON", help="print the tables of an earlier run's --json instead")
    args = ap.parse_args()
    if args.tables:
        with open(args.tables) as f:
            saved = json.load(f)
        damage, mixes = saved["damage"], saved["mixtures"]
        args.per_level, args.per_snr = saved.get("per_level", "?"), saved.get("per_snr", "?")
        args.baseline, args.candidate = saved.get("baseline"), saved.get("candidate")
    elif not args.candidate:
        ap.error("--candidate (or --tables) is required")
    elif args.hiss_only:
        with tempfile.TemporaryDirectory() as tmp:
            damage = run_evaluate(args, ["--hiss-only"], tmp, "hiss")
        print(f"baseline {args.baseline or 'built-in'} → candidate {args.candidate}; ✗ marks a value short of its "
              f"floor\n")
        for old, new, what in METHODS:
            print(f"### Hiss alone after digital silence, {what}\n")
            print("\n".join(hiss_table(damage, old, new)) + "\n")
        worst = max(v[2] for v in damage["hiss"]["cli-new"].values())
        print(f"candidate through the tool, after 2 s: at most {worst:.1f} dB "
              f"({'passes' if worst <= FLOOR_NOISE else 'fails'} the floor of {FLOOR_NOISE:.0f} dB)")
        return
    else:
        with tempfile.TemporaryDirectory() as tmp, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            damage = pool.submit(run_evaluate, args, ["--damage", "--per-level", str(args.per_level),
                                                      "--per-snr", str(args.per_snr)], tmp, "damage")
            mixes = {v: pool.submit(run_evaluate, args, ["--voices", v, "--per-snr", str(args.per_snr),
                                                         "--dnsmos"], tmp, "mix-" + v) for v in MIX_SETS}
            damage = damage.result()
            mixes = {v: f.result() for v, f in mixes.items()}
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"damage": damage, "mixtures": mixes, "per_level": args.per_level, "per_snr": args.per_snr,
                           "baseline": args.baseline, "candidate": args.candidate}, f, indent=1)
    print(f"baseline {args.baseline or 'built-in'} → candidate {args.candidate}; ✗ marks a value short of its "
          f"floor (for the SI-SDR gain at 0–10 dB: the baseline's)\n")
    for old, new, what in METHODS:
        print(f"### Speech alone before digital silence, {what} ({args.per_level} per level)\n")
        print("\n".join(speech_table(damage, old, new)) + "\n")
        print(f"### STOI gain over the noisy input, {what} ({args.per_snr} per SNR)\n")
        print("\n".join(stoi_table(damage, old, new)) + "\n")
        if "hiss" in damage:
            print(f"### Hiss alone after digital silence, {what}\n")
            print("\n".join(hiss_table(damage, old, new)) + "\n")
        after = after_silence_table(damage, old, new)
        if after:
            print(f"### Noise and mixtures after digital silence, {what} (the second after it)\n")
            print("\n".join(after) + "\n")
        print(f"### Mixtures, {what} ({args.per_snr} per SNR)\n")
        print("\n".join(mixture_table(mixes, old, new)) + "\n")
        print(f"### Beyond sampling noise, {what}\n")
        print("\n".join(paired_table(damage, mixes, old, new)))


if __name__ == "__main__":
    main()
