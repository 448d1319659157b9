#!/usr/bin/env bash
# Side-by-side benchmark of our streaming runtime and ONNX Runtime's CPU library on the same
# suppression networks (one set of weights), single thread, one 10 ms frame per call.
#
#   bash bench/compare_with_onnxruntime.sh [BUILD_DIR]
#
# Installs onnxruntime-node (npm, install script disabled: it would fetch GPU extras) under
# BUILD_DIR/ort, exports the networks with bench/make_onnxruntime_models.py, then runs
# nimbus_runtime_bench, which measures ours, runs the ONNX Runtime side, measures ours again and
# prints ours / ONNX Runtime.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
if [ ! -d "$BUILD/ort/node_modules/onnxruntime-node" ]; then
  mkdir -p "$BUILD/ort"
  (cd "$BUILD/ort" && npm install --ignore-scripts --no-audit --no-fund onnxruntime-node)
fi
/usr/bin/python3 bench/make_onnxruntime_models.py "$BUILD/ort-models" > "$BUILD/ort-models.log" 2>&1
"$BUILD/bench/nimbus_runtime_bench" "$BUILD/ort-models/ours" --frames "${FRAMES:-3000}" \
  --onnxruntime "node bench/onnxruntime_bench.js $BUILD/ort-models $BUILD/ort ${FRAMES:-3000}"
