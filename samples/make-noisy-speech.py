"""Makes samples/noisy-speech.flac: two read English sentences by two male speakers, over the hum of an air
conditioner and a dishwasher running in the same room. Everything is recorded, 48 kHz; nothing is synthetic.

    /usr/bin/python3 samples/make-noisy-speech.py [--data ../shared/data]

The voices are speakers the built-in model was never trained on (the validation speakers of training/data.py);
the noise is the end of two recordings, whose last fifth the training never used either. Sources and licences:
samples/README.md. Deterministic: the same inputs give the same file, bit for bit.
"""
import argparse
import os

import numpy as np
import soundfile as sf

HERE = os.path.dirname(os.path.abspath(__file__))
SR = 48000
SPEECH = ("speech-vctk/p364_005_mic1.flac", "speech-vctk/p374_006_mic1.flac")
NOISE = (("noise48k/appliance_aircon_1.ogg", 0.0), ("noise48k/appliance_dishwasher_0.ogg", -6.0))  # file, dB
LEAD, GAP, TAIL = 1.0, 0.6, 0.8   # seconds of noise alone before, between and after the sentences
SPEECH_DB = -24.0                 # level of the voice while it speaks, dBFS
SNR_DB = 8.0                      # voice over the sum of the noises


def read(path):
    x, sr = sf.read(path, dtype="float64", always_2d=True)
    if sr != SR:
        raise SystemExit(f"{path}: {sr} Hz, expected {SR}")
    return x.mean(axis=1)


def active_level_db(x):
    """Mean power of the 10 ms frames within 30 dB of the loudest one: the level while the voice speaks."""
    frames = x[:len(x) // 480 * 480].reshape(-1, 480)
    p = np.mean(frames ** 2, axis=1)
    return 10 * np.log10(np.mean(p[p > p.max() * 1e-3]))


def trim(x, keep=0.15):
    """Cuts the quiet ends down to `keep` seconds around the frames within 30 dB of the loudest."""
    frames = x[:len(x) // 480 * 480].reshape(-1, 480)
    loud = np.flatnonzero(np.mean(frames ** 2, axis=1) > np.max(np.mean(frames ** 2, axis=1)) * 1e-3)
    a = max(0, loud[0] * 480 - int(keep * SR))
    b = min(len(x), (loud[-1] + 1) * 480 + int(keep * SR))
    return x[a:b]


def fade(x, seconds=0.01):
    n = int(seconds * SR)
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(n) / n)
    x = x.copy()
    x[:n] *= ramp
    x[-n:] *= ramp[::-1]
    return x


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--data", default=os.path.join(HERE, "..", "..", "shared", "data"))
    ap.add_argument("--out", default=os.path.join(HERE, "noisy-speech.flac"))
    ap.add_argument("--clean", help="also write the voice alone here (to score a result against it)")
    args = ap.parse_args()

    parts = [np.zeros(int(LEAD * SR))]
    for i, name in enumerate(SPEECH):
        s = fade(trim(read(os.path.join(args.data, name))))
        parts.append(s * 10 ** ((SPEECH_DB - active_level_db(s)) / 20))
        parts.append(np.zeros(int((GAP if i + 1 < len(SPEECH) else TAIL) * SR)))
    speech = np.concatenate(parts)

    noise = np.zeros_like(speech)
    for name, gain_db in NOISE:
        n = read(os.path.join(args.data, name))
        if len(n) < len(speech):
            raise SystemExit(f"{name} is shorter than the speech")
        n = n[len(n) - len(speech):]  # the end of the recording
        n = n / np.sqrt(np.mean(n ** 2))
        noise += fade(n, 0.05) * 10 ** (gain_db / 20)
    noise *= 10 ** ((SPEECH_DB - SNR_DB - 10 * np.log10(np.mean(noise ** 2))) / 20)

    mix = speech + noise
    sf.write(args.out, mix.astype(np.float32), SR, subtype="PCM_16")
    if args.clean:
        sf.write(args.clean, speech.astype(np.float32), SR, subtype="PCM_16")
    print(f"{args.out}: {len(mix) / SR:.2f} s, peak {20 * np.log10(np.max(np.abs(mix))):.1f} dBFS, voice "
          f"{SPEECH_DB:.0f} dBFS while speaking, noise {10 * np.log10(np.mean(noise ** 2)):.1f} dBFS")


if __name__ == "__main__":
    main()
