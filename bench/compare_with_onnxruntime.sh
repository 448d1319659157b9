#!/usr/bin/env bash
# Side-by-side benchmark of our streaming runtime and ONNX Runtime's CPU library on the same
# suppression networks (one set of weights), single thread, one 10 ms frame per call.
#
#   bash bench/compare_with_onnxruntime.sh [BUILD_DIR]        FRAMES=3000 by default
#
# Uses onnxruntime-node as scripts/setup-debian.sh installs it (npm, under NIMBUS_NODE_TOOLS,
# default /usr/local/lib/nimbus-node); nothing is fetched here. Exports the networks with
# bench/make_onnxruntime_models.py into BUILD_DIR/ort-models, then runs nimbus_runtime_bench, which
# measures ours, runs the ONNX Runtime side, measures ours again and prints ours / ONNX Runtime, both
# as called from Node.js and less the per-call cost of each network's inputs and outputs.
# ctest runs it with a few frames as a smoke test; the figures then mean nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
FRAMES=${FRAMES:-3000}
NODE_TOOLS=${NIMBUS_NODE_TOOLS:-/usr/local/lib/nimbus-node}
if [ ! -d "$NODE_TOOLS/node_modules/onnxruntime-node" ]; then
  echo "onnxruntime-node is not installed under $NODE_TOOLS: run scripts/setup-debian.sh" >&2
  exit 1
fi
mkdir -p "$BUILD/ort-models"
if ! /usr/bin/python3 bench/make_onnxruntime_models.py "$BUILD/ort-models" >"$BUILD/ort-models.log" 2>&1; then
  tail -n 30 "$BUILD/ort-models.log" >&2
  echo "exporting the networks failed (whole log: $BUILD/ort-models.log)" >&2
  exit 1
fi
"$BUILD/bench/nimbus_runtime_bench" "$BUILD/ort-models/ours" --frames "$FRAMES" \
  --onnxruntime "node bench/onnxruntime_bench.js $BUILD/ort-models $NODE_TOOLS $FRAMES"
