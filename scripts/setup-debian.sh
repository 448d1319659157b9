#!/usr/bin/env bash
# Installs the Debian packages for one or more purposes; with none, for all of them (CI does that).
#
#   bash scripts/setup-debian.sh tool      # build nimbus-nr, the command-line denoiser
#   bash scripts/setup-debian.sh plugin    # build the VST3, LV2 and Standalone plug-in (and the tool)
#   bash scripts/setup-debian.sh dev       # tests, sanitizers, fuzzing, benchmarks, training and evaluation
#                                          # (with the two above: the tests build everything)
#   bash scripts/setup-debian.sh           # all three
#
# Safe to run again; runs apt-get only for what is missing. Needs root (or sudo).
set -euo pipefail

# What configuring the project needs at all: the compiler, the build tools and the libraries of the
# suppression core and the command-line tool (every configuration builds both).
tool=(
  build-essential cmake ninja-build pkg-config
  zlib1g-dev libdeflate-dev libfftw3-dev
  libsndfile1-dev libpng-dev
)
# The plug-in framework and the system libraries it links; a font with Japanese glyphs for the editor.
plugin=(
  juce-modules-source lv2-dev libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev
  fonts-ipafont-gothic
)
# Test frameworks, clang for the fuzz targets, a virtual display for the editor's screenshot test, and
# Python for the model fixtures, training and evaluation (with the two Debian suppressors it compares
# against).
dev=(
  git libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  xvfb xauth
  python3 python3-numpy python3-scipy python3-soundfile python3-torch python3-onnx python3-matplotlib
  libopenblas0-pthread libspeexdsp-dev libwebrtc-audio-processing-dev
)

purposes=("$@")
((${#purposes[@]})) || purposes=(tool plugin dev)
packages=()
for purpose in "${purposes[@]}"; do
  case "$purpose" in
    tool) packages+=("${tool[@]}") ;;
    plugin) packages+=("${tool[@]}" "${plugin[@]}") ;;
    dev | all) packages+=("${tool[@]}" "${plugin[@]}" "${dev[@]}") ;;
    *) echo "setup-debian.sh: unknown purpose '$purpose' (tool, plugin, dev)" >&2; exit 2 ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
