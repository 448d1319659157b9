"""Fetch more training noise from a Debian package: outdoor ambiences and everyday sound effects.

    /usr/bin/python3 training/fetch_noise.py

The noise folders hold about 130 recordings. The game data package 0ad-data adds ambiences (rain, wind, storms,
thunder, rivers, waterfalls, waves, birds and insects by day) and short effects of work and movement (sawing,
hammering on wood and stone, chopping, mining, footsteps on grass, gravel, rock, sand, snow and wood). Only the
audio needed is taken out of the package's archive: the package is downloaded with `apt-get download`, the one
archive inside it is read from the package with `dpkg-deb --fsys-tarfile`, and the chosen members are copied
under training/cache/debian/0ad-data/ (no installation). The package's 1.4 GB download and its 3.3 GB archive are
deleted afterwards.

Building ambiences (farm, port, market) are left out: they carry voices near enough to be understood, and a noise
with speech in it teaches the networks to remove speech. The effects are short, so each group is laid end to end
into one track, with random gains and gaps of silence, so that a noise draw gets a sequence of hits and steps.

The results are listed in training/cache/debian/noise.tsv, which data.Corpus("train") reads. The last fifth of
each is kept out of training like the other noises; the fixed validation set never uses them, so the validation
numbers stay comparable with earlier runs.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import zipfile
import zlib

import numpy as np
import soundfile as sf

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import data  # noqa: E402
from fetch_speech import ROOT, download, write_manifest  # noqa: E402

PACKAGE = "0ad-data"
ARCHIVE = "./usr/share/games/0ad/mods/public/public.zip"
DEST = os.path.join(ROOT, PACKAGE)
MANIFEST = os.path.join(ROOT, "noise.tsv")
AMBIENCES = ("audio/ambient/dayscape/", "audio/ambient/water/", "audio/ambient/weather/")
# effect group -> member prefixes laid end to end into one track
EFFECTS = {
    "saw": ("audio/resource/construction/con_saw",),
    "building": ("audio/resource/construction/con_stone", "audio/resource/construction/con_wood"),
    "chopping": ("audio/resource/lumbering/",),
    "mining": ("audio/resource/mining/",),
    "footsteps": ("audio/actor/singlesteps/",),
}


def effect_track(parts, seed):
    """Effects (48 kHz arrays) in two random orders, each with a gain of -9 ... 0 dB and 0.1 ... 1.2 s of silence
    after it, as one float32 array."""
    rng = np.random.default_rng(seed)
    out = []
    for _ in range(2):
        for i in rng.permutation(len(parts)):
            out.append(parts[i] * np.float32(10 ** (rng.uniform(-9, 0) / 20)))
            out.append(np.zeros(int(rng.uniform(0.1, 1.2) * data.SR), np.float32))
    return np.concatenate(out).astype(np.float32)


def extract():
    """Copy the chosen members of the package's archive under DEST (skipped when already there)."""
    if os.path.isdir(DEST):
        return
    deb = download(PACKAGE)
    tmp = DEST + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    os.makedirs(tmp)
    tree = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", deb], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", tmp, ARCHIVE], stdin=tree.stdout, check=True)
    tree.stdout.close()
    if tree.wait() != 0:
        raise subprocess.CalledProcessError(tree.returncode, tree.args)
    os.remove(deb)
    archive = os.path.join(tmp, ARCHIVE)
    prefixes = AMBIENCES + tuple(p for group in EFFECTS.values() for p in group)
    with zipfile.ZipFile(archive) as z:
        for name in z.namelist():
            if name.startswith(prefixes) and name.endswith(".ogg"):
                z.extract(name, tmp)
    os.remove(archive)
    shutil.rmtree(os.path.join(tmp, "usr"), ignore_errors=True)
    os.replace(tmp, DEST)


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    extract()
    rows = []
    ambiences = sorted(f for p in AMBIENCES for f in glob.glob(os.path.join(DEST, p, "*.ogg")))
    seconds = 0.0
    for path in ambiences:
        x, sr = data.cached_file(path, ROOT)
        rows.append(f"{os.path.relpath(path, ROOT)}\t{sr}\n")
        seconds += len(x) / data.SR
    print(f"{len(ambiences)} ambiences, {seconds / 60:.1f} min", flush=True)
    tracks = os.path.join(DEST, "tracks")
    os.makedirs(tracks, exist_ok=True)
    for group, prefixes in EFFECTS.items():
        files = sorted(f for p in prefixes for f in glob.glob(os.path.join(DEST, p + "*.ogg")))
        parts = [data._load_48k(f)[0] for f in files]
        path = os.path.join(tracks, group + ".flac")
        if not os.path.exists(path):
            sf.write(path + ".tmp.flac", effect_track(parts, zlib.crc32(group.encode())), data.SR, subtype="PCM_24")
            os.replace(path + ".tmp.flac", path)
        x, sr = data.cached_file(path, ROOT)
        rows.append(f"{os.path.relpath(path, ROOT)}\t{sr}\n")
        print(f"effects '{group}': {len(files)} sounds, a {len(x) / data.SR:.0f} s track", flush=True)
    write_manifest(MANIFEST, rows)
    print(f"{len(rows)} noises listed in {MANIFEST}")


if __name__ == "__main__":
    main()
