#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the tools and the training need.
# Safe to run again; runs apt-get only for what is missing. Needs root (or sudo).
set -euo pipefail

packages=(
  # toolchain and test frameworks
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  # plug-in framework and its system libraries
  juce-modules-source lv2-dev libasound2-dev libjack-jackd2-dev libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libflac-dev libvorbis-dev libogg-dev libpng-dev zlib1g-dev
  # suppression core, command-line tool
  libfftw3-dev libdeflate-dev libsndfile1-dev
  # virtual microphone (nimbus-mic) and its tests with a private audio server
  libpipewire-0.3-dev pipewire pipewire-bin
  # editor screenshot tests
  xvfb xauth fonts-ipafont-gothic
  # model fixtures, training and evaluation
  python3 python3-numpy python3-scipy python3-soundfile python3-torch python3-onnx python3-matplotlib
  libopenblas0-pthread libspeexdsp-dev libwebrtc-audio-processing-dev
  # sample recording for the main job
  espeak-ng sox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js and npm for tooling (the runtime comparison below); a Node.js that brings its own npm will do.
command -v npm >/dev/null || missing+=(nodejs npm)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm tooling: ONNX Runtime's CPU library through its Node binding, for bench/compare_with_onnxruntime.sh
# and its smoke test (install scripts disabled: they would fetch GPU extras).
NODE_TOOLS=${NIMBUS_NODE_TOOLS:-/usr/local/lib/nimbus-node}
ORT_NODE_VERSION=1.31.1
if [ "$(node -p "require('$NODE_TOOLS/node_modules/onnxruntime-node/package.json').version" 2>/dev/null)" != "$ORT_NODE_VERSION" ]; then
  $SUDO mkdir -p "$NODE_TOOLS"
  $SUDO npm install --prefix "$NODE_TOOLS" --ignore-scripts --no-audit --no-fund "onnxruntime-node@$ORT_NODE_VERSION"
fi
