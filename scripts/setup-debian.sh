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
  # the virtual microphone (nimbus-mic, built when PipeWire's library is there) and its tests with a
  # private audio server
  libpipewire-0.3-dev pipewire pipewire-bin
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

dev_wanted=false
for purpose in "${purposes[@]}"; do
  case "$purpose" in dev | all) dev_wanted=true ;; esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm for tooling (the runtime comparison below); a Node.js that brings its own npm will do.
if $dev_wanted; then
  command -v npm >/dev/null || missing+=(nodejs npm)
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm tooling: ONNX Runtime's CPU library through its Node binding, for bench/compare_with_onnxruntime.sh
# and its smoke test (install scripts disabled: they would fetch GPU extras).
if $dev_wanted; then
  NODE_TOOLS=${NIMBUS_NODE_TOOLS:-/usr/local/lib/nimbus-node}
  ORT_NODE_VERSION=1.31.1
  if [ "$(node -p "require('$NODE_TOOLS/node_modules/onnxruntime-node/package.json').version" 2>/dev/null)" != "$ORT_NODE_VERSION" ]; then
    $SUDO mkdir -p "$NODE_TOOLS"
    $SUDO npm install --prefix "$NODE_TOOLS" --ignore-scripts --no-audit --no-fund "onnxruntime-node@$ORT_NODE_VERSION"
  fi
fi
