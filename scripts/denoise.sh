#!/usr/bin/env bash
# The main job: installs what is needed, builds the command-line denoiser, and removes the noise
# from a recording with the built-in model.
#
#   bash scripts/denoise.sh                 # the sample recording samples/noisy-speech.flac
#   bash scripts/denoise.sh IN [OUT]        # your WAV, FLAC or Ogg file (OUT: IN's name + .denoised)
#
# Options for nimbus-nr (see build-cli/tools/nimbus-nr --help) may follow, e.g.
#   bash scripts/denoise.sh talk.wav --strength 80
#   bash scripts/denoise.sh talk.wav talk-clean.flac --mix 10 --set capDb=30
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# IN and OUT come first when given; anything from the first argument that starts with "-" on is
# handed to nimbus-nr.
in="" out=""
if [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then in=$1; shift; fi
if [ -n "$in" ] && [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then out=$1; shift; fi
if [ -z "$in" ]; then
  in=$root/samples/noisy-speech.flac
  out=$root/build-cli/noisy-speech.denoised.flac
elif [ -z "$out" ]; then
  case "$(basename "$in")" in
    *.*) out="${in%.*}.denoised.${in##*.}" ;;
    *) out="$in.denoised.wav" ;;
  esac
fi

bash "$root/scripts/setup-debian.sh" tool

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
