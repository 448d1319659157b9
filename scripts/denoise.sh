#!/usr/bin/env bash
# The main job: installs what is needed, builds the command-line denoiser, and removes the noise
# from a recording with the built-in model.
#
#   bash scripts/denoise.sh                 # the sample recording samples/noisy-speech.flac
#   bash scripts/denoise.sh IN [OUT]        # your WAV, FLAC or Ogg file (OUT: IN's name + .denoised)
#
# Any further arguments go to nimbus-nr (see build-cli/tools/nimbus-nr --help), e.g.
#   bash scripts/denoise.sh talk.wav talk-clean.wav --strength 80
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

in=${1:-$root/samples/noisy-speech.flac}
if [ $# -ge 2 ]; then
  out=$2
elif [ $# -ge 1 ]; then
  case "$in" in
    *.*) out="${in%.*}.denoised.${in##*.}" ;;
    *) out="$in.denoised.wav" ;;
  esac
else
  out=$root/build-cli/noisy-speech.denoised.flac
fi
shift $(( $# < 2 ? $# : 2 ))

bash "$root/scripts/setup-debian.sh"

build=$root/build-cli
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DNIMBUS_BUILD_PLUGIN=OFF -DNIMBUS_BUILD_TESTS=OFF -DNIMBUS_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target nimbus-nr -j"$(nproc)"

mkdir -p "$(dirname "$out")"
picture="${out%.*}.png"
"$build/tools/nimbus-nr" --spectrogram "$picture" "$@" "$in" "$out"

echo
echo "Denoised: $(realpath "$out")"
echo "Spectrogram (input above, output below): $(realpath "$picture")"
