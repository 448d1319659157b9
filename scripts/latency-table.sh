#!/usr/bin/env bash
# Prints the latency hosts see, in samples and milliseconds, for common sample rates and block sizes:
# the table in the README. Runs nimbus-nr (built by scripts/denoise.sh, or give its path) on a short
# silent file per rate with --block, as a host announces its block size when it prepares the plug-in.
#
#   bash scripts/latency-table.sh [path/to/nimbus-nr]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=${1:-$root/build-cli/tools/nimbus-nr}
rates=(44100 48000 88200 96000)
blocks=(64 128 256 480 512 960 1024 2048)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A silent 16-bit mono WAV file of 0.1 s at rate $1.
silent_wav() {
  local rate=$1 frames=$(($1 / 10))
  local bytes=$((frames * 2))
  le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
  {
    printf 'RIFF'; le32 $((36 + bytes)); printf 'WAVEfmt '; le32 16
    printf '\x01\x00\x01\x00'; le32 "$rate"; le32 $((rate * 2)); printf '\x02\x00\x10\x00'
    printf 'data'; le32 "$bytes"
    head -c "$bytes" /dev/zero
  } > "$tmp/in-$rate.wav"
}

latency() {  # rate, block -> samples
  "$tool" --bypass --block "$2" "$tmp/in-$1.wav" "$tmp/out.wav" | sed -n 's/.*latency \([0-9]*\) samples.*/\1/p'
}

header="| rate \\ host block |"
rule="|---|"
for b in "${blocks[@]}"; do header+=" $b |"; rule+="---|"; done
echo "$header"
echo "$rule"
for r in "${rates[@]}"; do
  silent_wav "$r"
  row="| $(awk -v r="$r" 'BEGIN { printf "%g kHz", r / 1000 }') |"
  for b in "${blocks[@]}"; do
    n=$(latency "$r" "$b")
    row+=" $n ($(awk -v n="$n" -v r="$r" 'BEGIN { printf "%.1f", n * 1000 / r }') ms) |"
  done
  echo "$row"
done
