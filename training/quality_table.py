"""Writes the README's quality table: the built-in model against the two suppressors Debian ships, measured by
evaluate.py on the held-out validation mixtures. Run it again whenever models/builtin.tar.gz changes.

    /usr/bin/python3 training/quality_table.py --build build [--per-snr 16] [--readme README.md]

`--build` is a CMake build folder holding the core libraries and tools/nimbus-nr (any configuration builds them:
`cmake --build build --target nimbus-nr`). The table goes between the README's two quality-table markers; the
line under it records the date, the commit and the model archive's checksum, and the command.
"""
import argparse
import concurrent.futures
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BEGIN, END = "<!-- quality-table:begin -->", "<!-- quality-table:end -->"
ROWS = (  # evaluate.py method, name in the table
    ("noisy", "the noisy input"),
    ("cli", "**Nimbus NR** (`nimbus-nr`, the plug-in's engine)"),
    ("core", "Nimbus NR's suppressor alone"),
    ("speex", "speexdsp preprocessor (−15 dB)"),
    ("webrtc", "webrtc-audio-processing (high)"),
)


def evaluate(build, per_snr, voices):
    """evaluate.py's numbers for every method of ROWS on one validation set."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "eval.json")
        cmd = [sys.executable, os.path.join(HERE, "evaluate.py"), "--core-build", build, "--cli",
               os.path.join(build, "tools", "nimbus-nr"), "--peers", "--dnsmos", "--per-snr", str(per_snr),
               "--voices", voices, "--json", out]
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
        with open(out) as f:
            return json.load(f)


def rows(results):
    lines = ["| method | SI-SDR gain 0–10 dB | SI-SDR gain, all SNRs | STOI | quality 0–10 dB: signal / background / "
             "overall | noise alone: left over | speech alone: SI-SDR, STOI |",
             "|---|---|---|---|---|---|---|"]
    for key, name in ROWS:
        r = results[key]
        sig, bak, ovr = r["0..10dB"]["dnsmos"]
        gain_mid = "—" if key == "noisy" else f"{r['0..10dB']['si_sdr_gain']:+.1f} dB"
        gain_all = "—" if key == "noisy" else f"{r['overall']['si_sdr_gain']:+.1f} dB"
        residual = "0 dB" if key == "noisy" else f"{r['noise']['residual_db']:.1f} dB"
        speech = "—" if key == "noisy" else f"{r['speech']['si_sdr']:.1f} dB, {r['speech']['stoi']:.3f}"
        lines.append(f"| {name} | {gain_mid} | {gain_all} | {r['overall']['stoi']:.3f} | {sig:.2f} / {bak:.2f} / "
                     f"{ovr:.2f} | {residual} | {speech} |")
    return lines


def provenance(build, per_snr):
    def git(*args):
        return subprocess.run(["git", "-C", ROOT] + list(args), check=True, capture_output=True,
                              text=True).stdout.strip()
    commit = git("describe", "--always", "--dirty", "--abbrev=10")
    with open(os.path.join(ROOT, "models", "builtin.tar.gz"), "rb") as f:
        model = hashlib.sha256(f.read()).hexdigest()[:12]
    build = os.path.relpath(build, ROOT)
    return (f"Measured {datetime.date.today().isoformat()} at commit `{commit}` (model archive sha256 `{model}…`) "
            f"with `/usr/bin/python3 training/quality_table.py --build {build} --per-snr {per_snr}`.")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="CMake build folder with the core libraries and nimbus-nr")
    ap.add_argument("--per-snr", type=int, default=16, help="mixtures per input SNR (and noise-only, speech-only)")
    ap.add_argument("--readme", default=os.path.join(ROOT, "README.md"))
    ap.add_argument("--jobs", type=int, default=2, help="voice sets measured at once (one processor each)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    sets = (("all", "All held-out voices (two actors and three further speakers)"),
            ("others", "Only the three further speakers, whose sentences the training never heard"),
            ("nonnative", "Only the held-out speakers of the 16 kHz read-English corpus (girls, boys, women and men "
                          "reading English as a second language; nothing above 8 kHz)"))
    sys.path.insert(0, HERE)
    import evaluate as ev          # builds the helper programs once, before the sets run side by side
    ev.peer_binary()
    ev.core_binary(build)
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        results = list(pool.map(lambda v: evaluate(build, args.per_snr, v[0]), sets))
    block = [BEGIN]
    for (_, title), res in zip(sets, results):
        block += ["", f"{title}:", ""] + rows(res)
    block += ["", provenance(build, args.per_snr), END]

    with open(args.readme) as f:
        text = f.read()
    pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
    if not pattern.search(text):
        raise SystemExit(f"{args.readme}: no {BEGIN} ... {END} markers")
    text = pattern.sub(lambda _: "\n".join(block), text)
    with open(args.readme, "w") as f:
        f.write(text)
    print("\n".join(block))


if __name__ == "__main__":
    main()
