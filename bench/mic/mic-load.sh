#!/usr/bin/env bash
# Processor load and reported latency of nimbus-mic on a private PipeWire server (no session
# manager), at the given rates and quanta: the sample recording is played into the microphone
# and the microphone's output is recorded, while the program's processor time is read from /proc.
# Prints one line per case: rate, quantum, the latency the server holds for the node, and the
# processor time of nimbus-mic per second of audio in percent of one core (the audio thread does
# nearly all of it).
#
#   bash bench/mic/mic-load.sh BUILD_DIR [SECONDS]      # BUILD_DIR: a build with the tests
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
seconds=${2:-20}
mic=$build/tools/nimbus-mic
peer=$build/tools/tests/mic_test_peer

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

for rate in 48000 44100; do
  sox "$root/samples/noisy-speech.flac" -r "$rate" -c 1 -e floating-point -b 32 "$work/in-$rate.wav" \
    repeat $(( seconds / 10 + 2 ))
  for quantum in 256 1024; do
    run=$work/$rate-$quantum
    mkdir -p "$run"
    cat > "$run/server.conf" <<CONF
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
    default.clock.quantum = $quantum
    default.clock.min-quantum = $quantum
    default.clock.max-quantum = $quantum
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-rt flags = [ ifexists nofail ] }
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-access }
]
context.objects = [
    { factory = spa-node-factory args = { factory.name = support.node.driver
        node.name = Dummy-Driver node.group = pipewire.dummy priority.driver = 20000 } }
]
CONF
    export XDG_RUNTIME_DIR=$run PIPEWIRE_RUNTIME_DIR=$run PIPEWIRE_REMOTE=pipewire-0
    pipewire -c "$run/server.conf" >"$run/pipewire.log" 2>&1 & pids+=($!)
    for _ in $(seq 100); do [ -S "$run/pipewire-0" ] && break; sleep 0.05; done
    "$mic" >"$run/mic.log" 2>&1 < <(sleep $(( seconds + 30 ))) & micpid=$!; pids+=($micpid)
    "$peer" --play "$work/in-$rate.wav" --record "$run/rec.wav" --seconds $(( seconds + 20 )) \
      >"$run/peer.log" 2>&1 & peerpid=$!; pids+=($peerpid)
    for _ in $(seq 200); do
      pw-link -o 2>/dev/null | grep -q nimbus-test-player && pw-link -i 2>/dev/null | grep -q nimbus_nr_mic && break
      sleep 0.05
    done
    pw-link nimbus_nr_mic:capture_MONO nimbus-test-recorder:input_wet
    pw-link nimbus-test-player:output_MONO nimbus_nr_mic:input_MONO
    kill -USR1 "$peerpid"
    sleep 3
    t0=$(cpu_ticks "$micpid"); w0=$(date +%s.%N)
    sleep "$seconds"
    t1=$(cpu_ticks "$micpid"); w1=$(date +%s.%N)
    latency=$(pw-dump nimbus_nr_mic | tr -d ' \n' | grep -o '"ProcessLatency":\[{[^]]*' | grep -o '"rate":[0-9]*' \
      | head -1 | cut -d: -f2)
    awk -v r="$rate" -v q="$quantum" -v l="${latency:-?}" -v t=$(( t1 - t0 )) -v hz="$ticks" -v a="$w0" -v b="$w1" \
      'BEGIN { printf "rate %d quantum %d: latency %s samples (%.1f ms), load %.1f %% of one core\n", r, q, l, 1000 * l / r, 100 * t / hz / (b - a) }'
    for p in "$peerpid" "$micpid" "${pids[0]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    pids=()
  done
done
