"""Fetch more training speech from Debian packages and pick the recordings clean enough to be targets.

    /usr/bin/python3 training/fetch_speech.py

The read-speech corpus is small and says two sentences; these packages add other languages, voices and words:
dialogue in Dutch and Czech (22.05 kHz, so low band only: the mixing band-limits the whole mixture to the source's
Nyquist), shouted voice lines, and spoken letters and syllables in about twenty languages. Each package is fetched
with `apt-get download` and unpacked with `dpkg-deb -x` under training/cache/debian/ (no installation). A
recording becomes a training target only if it pauses and its pauses are quiet (see `quiet_pauses`): a target
with background noise in it would teach the networks to keep that noise. The chosen files are decoded into the
48 kHz cache and listed in training/cache/debian/speech.tsv, which data.Corpus("train") reads. Validation never
uses them, so the validation numbers stay comparable with earlier runs.
"""
import argparse
import glob
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402

ROOT = os.path.join(data.CACHE, "debian")
MANIFEST = os.path.join(ROOT, "speech.tsv")

# package -> glob patterns (inside the unpacked tree) of its speech recordings
PACKAGES = {
    "fillets-ng-data-nl": ["usr/share/games/fillets-ng/sound/**/nl/*.ogg"],
    "fillets-ng-data-cs": ["usr/share/games/fillets-ng/sound/**/cs/*.ogg"],
    "hedgewars-data": ["usr/share/games/hedgewars/Data/Sounds/voices/*/*.ogg"],
    "klettres-data": ["usr/share/klettres/*/alpha/*.ogg", "usr/share/klettres/*/syllab/*.ogg"],
}

PAUSE_FLOOR_DB = -45.0      # the quietest 5 % of 10 ms frames, relative to the active level
MIN_SECONDS = 0.4


def quiet_pauses(x, sr, floor_db=PAUSE_FLOOR_DB, min_seconds=MIN_SECONDS):
    """Whether a recording is usable as a clean target: long enough, and its quietest 5 % of 10 ms frames lie at
    least -floor_db below its active level (frames within 30 dB of the loudest). Continuous noise under the speech
    fills the pauses and fails this; so does a recording without pauses, which is the price of not listening."""
    x = np.asarray(x, np.float64)
    hop = sr // 100
    n = len(x) // hop * hop
    if n < min_seconds * sr:
        return False
    e = (x[:n].reshape(-1, hop) ** 2).mean(1) + 1e-20
    active = e[e >= e.max() * 1e-3].mean()
    return bool(10 * np.log10(np.percentile(e, 5) / active) < floor_db)


def download(package):
    """Download one package's .deb into ROOT (no installation) and return its path."""
    os.makedirs(ROOT, exist_ok=True)
    # as root, apt downloads as its own unprivileged user, which cannot write into the trainer's cache
    sandbox = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
    subprocess.run(["apt-get", "-q", *sandbox, "download", package], cwd=ROOT, check=True)
    deb, = glob.glob(os.path.join(ROOT, f"{package}_*.deb"))
    return deb


def unpack(package):
    """Download and unpack one package under ROOT/<package>/ (skipped when already there)."""
    dest = os.path.join(ROOT, package)
    if os.path.isdir(dest):
        return dest
    deb = download(package)
    tmp = dest + ".tmp"
    subprocess.run(["dpkg-deb", "-x", deb, tmp], check=True)
    os.replace(tmp, dest)
    os.remove(deb)
    return dest


def write_manifest(path, rows):
    """Replace a list of recordings at once, so that a reader never sees half of one."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.writelines(rows)
    os.replace(tmp, path)


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    rows = []
    for package in PACKAGES:
        tree = unpack(package)
        files = sorted(f for pattern in PACKAGES[package] for f in glob.glob(os.path.join(tree, pattern), recursive=True))
        kept = seconds = 0
        for path in files:
            x, sr = data.cached_file(path, ROOT)
            if not quiet_pauses(x, data.SR):
                continue
            rows.append(f"{os.path.relpath(path, ROOT)}\t{sr}\n")
            kept += 1
            seconds += len(x) / data.SR
        print(f"{package}: {kept} of {len(files)} recordings kept, {seconds / 3600:.2f} h", flush=True)
    write_manifest(MANIFEST, rows)
    print(f"{len(rows)} recordings listed in {MANIFEST}")


if __name__ == "__main__":
    main()
