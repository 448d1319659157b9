// ONNX Runtime side of the runtime benchmark: runs the stateful networks written by
// make_onnxruntime_models.py one frame per call, single thread, feeding each call's state outputs
// back as the next call's state inputs.
//
// What a call costs the caller (Node.js, the binding, converting every input and output tensor) is
// not the runtime's work. It is measured on an identity model with the same inputs and outputs as
// each network (same count, names and shapes, no computation) and subtracted from that network's
// time. The cost of a trivial one-Add model is printed too: it is much smaller than what these
// tensors cost, so subtracting it would credit the binding's work to the runtime.
//
//   node bench/onnxruntime_bench.js MODELS_DIR NODE_MODULES_PARENT [frames]
// Prints "RESULT <network> <us per call, identity overhead subtracted> <us per call, raw>" lines for
// the C++ benchmark to read.
'use strict';
const path = require('path');
const { createRequire } = require('module');

const [modelsDir, modulesParent, framesArg] = process.argv.slice(2);
const requireFrom = createRequire(path.join(path.resolve(modulesParent), 'noop.js'));
const ort = requireFrom('onnxruntime-node');
const frames = Number(framesArg || 3000);
const warmup = Math.min(50, frames);
const options = { intraOpNumThreads: 1, interOpNumThreads: 1, executionMode: 'sequential',
                  graphOptimizationLevel: 'all' };

function randomTensor(meta) {
  const dims = meta.shape.map((d) => (typeof d === 'number' ? d : 1));
  const n = dims.reduce((a, b) => a * b, 1);
  const data = new Float32Array(n);
  for (let k = 0; k < n; ++k) data[k] = Math.random() * 2 - 1;
  return new ort.Tensor('float32', data, dims);
}

async function timeSession(file) {
  const session = await ort.InferenceSession.create(file, options);
  const feeds = {};
  session.inputMetadata.forEach((m) => { feeds[m.name] = randomTensor(m); });
  for (const name of session.inputNames) if (name.startsWith('state_in_')) feeds[name].data.fill(0);
  const us = [];
  for (let k = 0; k < frames + warmup; ++k) {
    const t0 = process.hrtime.bigint();
    const out = await session.run(feeds);
    const t1 = process.hrtime.bigint();
    for (const name of session.outputNames)
      if (name.startsWith('state_out_')) feeds[name.replace('state_out_', 'state_in_')] = out[name];
    if (k >= warmup) us.push(Number(t1 - t0) / 1000);
  }
  us.sort((a, b) => a - b);
  return us[Math.floor(us.length / 2)];
}

(async () => {
  console.log(`onnxruntime-node ${requireFrom('onnxruntime-node/package.json').version}, ` +
              `1 intra-op thread, sequential, all graph optimisations, median of ${frames} calls`);
  const trivial = await timeSession(path.join(modelsDir, 'trivial.onnx'));
  console.log(`per-call cost of a trivial one-Add model: ${trivial.toFixed(1)} us`);
  for (const name of ['enc.onnx', 'erb_dec.onnx', 'df_dec.onnx']) {
    const raw = await timeSession(path.join(modelsDir, 'stateful', name));
    const overhead = await timeSession(path.join(modelsDir, 'identity', name));
    console.log(`${name}: ${raw.toFixed(1)} us per call; per-call cost of its inputs and outputs (identity model) ` +
                `${overhead.toFixed(1)} us -> ${(raw - overhead).toFixed(1)} us of work ` +
                `(${(raw - trivial).toFixed(1)} us after the trivial model's cost)`);
    console.log(`RESULT ${name} ${(raw - overhead).toFixed(2)} ${raw.toFixed(2)}`);
  }
})().catch((e) => { console.error(e); process.exit(1); });
