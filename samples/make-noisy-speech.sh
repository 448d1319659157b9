#!/usr/bin/env bash
# Makes samples/noisy-speech.flac: synthetic speech (espeak-ng) over synthetic room noise (sox):
# a fan-like pink noise, a mains hum with harmonics and a low rumble. Deterministic (sox -R).
# Needs espeak-ng and sox (scripts/setup-debian.sh installs both).
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

text="Hello, and welcome to the show. We are recording next to a noisy fan and an old amplifier \
that hums. Listen to the voice."

espeak-ng -v en-us -s 160 -p 45 -a 100 -w "$tmp/speech-raw.wav" "$text"
sox -R "$tmp/speech-raw.wav" -r 48000 -b 16 "$tmp/speech.wav" rate -v 48k pad 0.8 0.8 norm -3
dur=$(soxi -D "$tmp/speech.wav")

sox -R -n -r 48000 -c 1 -b 16 "$tmp/fan.wav" synth "$dur" pinknoise lowpass 4000 highpass 80 vol 0.025
sox -R -n -r 48000 -c 1 -b 16 "$tmp/hum.wav" synth "$dur" sine 50 sine 150 sine 250 remix - vol 0.008
sox -R -n -r 48000 -c 1 -b 16 "$tmp/rumble.wav" synth "$dur" brownnoise lowpass 200 vol 0.05

sox -R -m -v 1 "$tmp/speech.wav" -v 1 "$tmp/fan.wav" -v 1 "$tmp/hum.wav" -v 1 "$tmp/rumble.wav" -b 16 noisy-speech.flac
soxi noisy-speech.flac | grep -E 'Duration|Sample Rate|Channels|File Size'
