/*
 * Turns an analysed graph into a list of prepared kernels that work at fixed places in one float
 * arena. The constructor goes in order: it gives run-time values buffers with lifetimes counted in
 * steps, packs those buffers, hands each kernel its pointers, then frees constants the kernels
 * have copied. Running, resetting, profiling and counting then walk the same step list. The static
 * build function is the entry: it picks the kernels, then loads, analyses and plans.
 */
#include "runtime/PlannedNetwork.h"

#include <algorithm>
#include <chrono>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define NRT_HAVE_MXCSR 1
#endif

#include "runtime/ops/OpUtil.h"

namespace nrt {
namespace {

inline constexpr size_t kAlignFloats = 16;  // 64-byte boundaries for every tensor

// Rounds up to a multiple of 16 floats: 17 gives 32, 16 stays 16.
size_t roundUp(size_t n) { return (n + kAlignFloats - 1) / kAlignFloats * kAlignFloats; }

struct Buffer {
    size_t floats = 0;
    int first = 0, last = 0;  // steps during which it is live, inclusive
    size_t offset = 0;
};

}  // namespace

PlannedNetwork::PlannedNetwork(AnalysedGraph a, const kernels::KernelSet& kernels)
    : graph_(std::move(a.graph)), kernels_(kernels) {
    // a.graph has been moved from, so the code below goes through graph_, whose constant vectors
    // kernels may point into.
    Graph& g = graph_;
    const int n = int(a.order.size());
    const int end = n;  // step index past the last: inputs and outputs stay live through the run

    // Every run-time value maps to a root buffer; reshapes share their input's.
    std::vector<int> root(g.values.size(), -1);
    std::vector<Buffer> buffers;
    auto newBuffer = [&](int value, int first) {
        const int64_t count = elementCount(concrete(g.v(value).shape), "tensor '" + g.v(value).name + "'");
        // An empty tensor still counts as one float, so it gets a slot of its own.
        buffers.push_back({std::max<size_t>(1, size_t(count)), first, first, 0});
        root[size_t(value)] = int(buffers.size() - 1);
    };
    for (int in : a.inputs) {
        // Live from before step 0 to past the last step, so no other buffer is laid over what the
        // caller wrote.
        newBuffer(in, -1);
        buffers.back().last = end;
    }
    for (int s = 0; s < n; ++s) {
        const Node& node = g.nodes[size_t(a.order[size_t(s)])];
        const OpDef* op = findOp(node.opType);
        for (int in : node.inputs) {
            if (in < 0 || g.v(in).isConst) continue;
            if (g.v(in).dtype != DType::F32) node.fail("computes integer tensors at run time, which is not supported");
            if (root[size_t(in)] < 0) node.fail("reads '" + g.v(in).name + "' before it is computed");
            // Reading an alias extends the root buffer's lifetime, which keeps the shared memory
            // from being reused too early.
            Buffer& b = buffers[size_t(root[size_t(in)])];
            b.last = std::max(b.last, s);
        }
        for (size_t k = 0; k < node.outputs.size(); ++k) {
            const int o = node.outputs[k];
            if (o < 0) continue;
            if (g.v(o).dtype != DType::F32) node.fail("computes integer tensors at run time, which is not supported");
            if (op->alias && k == 0 && !g.v(node.inputs[0]).isConst) {
                root[size_t(o)] = root[size_t(node.inputs[0])];
            } else if (op->persistentOutput && k == 0) {
                // Live for the whole run, so no other tensor is placed there and the content lasts
                // from one run to the next.
                newBuffer(o, -1);
                buffers.back().last = end;
            } else {
                // Lifetimes are inclusive, so an output born at step s never overlaps an input
                // last read at s.
                newBuffer(o, s);
            }
        }
    }
    for (int o : a.outputs) {
        // A constant has no buffer yet; this one receives its data near the end of the
        // constructor.
        if (g.v(o).isConst) newBuffer(o, -1);
        buffers[size_t(root[size_t(o)])].last = end;
    }

    // Place buffers, largest first, at the lowest offset free over their lifetime.
    std::vector<size_t> byLargest(buffers.size());
    for (size_t k = 0; k < buffers.size(); ++k) byLargest[k] = k;
    // The stable sort keeps buffers of equal size in creation order, so the layout is repeatable.
    std::stable_sort(byLargest.begin(), byLargest.end(),
                     [&](size_t x, size_t y) { return buffers[x].floats > buffers[y].floats; });
    std::vector<size_t> placed;
    for (size_t k : byLargest) {
        Buffer& b = buffers[k];
        std::vector<std::pair<size_t, size_t>> taken;
        for (size_t p : placed) {
            const Buffer& o = buffers[p];
            if (o.first <= b.last && b.first <= o.last) taken.push_back({o.offset, o.offset + roundUp(o.floats)});
        }
        std::sort(taken.begin(), taken.end());
        size_t offset = 0;
        // Walks the occupied ranges upwards and stops at the first gap that fits. With [0,32) and
        // [48,64) taken, 16 floats go to 32, while 20 floats round up to 32 and go to 64. The max
        // is needed because taken ranges may overlap each other when their own lifetimes do not.
        for (auto [lo, hi] : taken) {
            if (offset + roundUp(b.floats) <= lo) break;
            offset = std::max(offset, hi);
        }
        b.offset = offset;
        arenaFloats_ = std::max(arenaFloats_, offset + roundUp(b.floats));
        placed.push_back(k);
    }
    try {
        arena_ = kernels::allocateRows<float>(int64_t(arenaFloats_));
    } catch (const std::bad_alloc&) {
        throw Error("cannot allocate the tensor arena");
    }
    auto ptr = [&](int value) -> float* {
        if (value < 0) return nullptr;
        const Value& v = g.v(value);
        if (root[size_t(value)] >= 0) return arena_.get() + buffers[size_t(root[size_t(value)])].offset;
        if (v.isConst && v.dtype == DType::F32) return const_cast<float*>(v.f.data());
        return nullptr;
    };

    // Constants that every step reading them keeps a copy of (packed weights) are freed below.
    std::vector<int> readers(g.values.size(), 0), copies(g.values.size(), 0);
    for (int s = 0; s < n; ++s)
        for (int in : g.nodes[size_t(a.order[size_t(s)])].inputs)
            if (in >= 0 && g.v(in).isConst) ++readers[size_t(in)];
    for (int o : a.outputs) ++readers[size_t(o)];  // copied into the arena below, never by a step

    for (int s = 0; s < n; ++s) {
        const Node& node = g.nodes[size_t(a.order[size_t(s)])];
        const OpDef* op = findOp(node.opType);
        if (op->alias) continue;
        PlanContext c{g, node, kernels_, {}, {}, {}, {}, {}};
        for (int in : node.inputs) {
            c.in.push_back(ptr(in));
            c.inDims.push_back(in >= 0 ? concrete(g.v(in).shape) : std::vector<int64_t>{});
        }
        for (int o : node.outputs) {
            c.out.push_back(ptr(o));
            c.outDims.push_back(o >= 0 ? concrete(g.v(o).shape) : std::vector<int64_t>{});
        }
        if (!op->prepare) node.fail("has no kernel");
        steps_.push_back({op->prepare(c), node.label()});
        // Counts per input slot, as readers does, so a node that reads one constant in two slots
        // must copy both.
        for (size_t k = 0; k < c.copied.size(); ++k)
            if (c.copied[k] && node.inputs[k] >= 0) ++copies[size_t(node.inputs[k])];
    }

    for (int in : a.inputs) {
        inputs_.push_back(ptr(in));
        inputShapes_.push_back(concrete(g.v(in).shape));
    }
    for (int o : a.outputs) {
        const Value& v = g.v(o);
        float* p = ptr(o);
        if (v.isConst) std::copy(v.f.begin(), v.f.end(), p);
        outputs_.push_back(p);
        outputShapes_.push_back(concrete(v.shape));
    }
    // A constant read by two steps but copied by one stays. Swapping with an empty vector releases
    // the memory, which clear() would not.
    for (size_t v = 0; v < g.values.size(); ++v)
        if (readers[v] > 0 && copies[v] == readers[v]) std::vector<float>().swap(g.values[v].f);
}

PlannedNetwork::~PlannedNetwork() = default;

void PlannedNetwork::run() noexcept {
#ifdef NRT_HAVE_MXCSR
    // Flush denormals to zero while the network runs: decaying recurrent states would otherwise
    // slow the audio thread down by orders of magnitude.
    const unsigned saved = _mm_getcsr();
    // Only sets bits, so the caller's rounding mode is kept; the saved word is restored after the
    // last step.
    _mm_setcsr(saved | 0x8040);
#endif
    // The order is part of the plan: a later step may overwrite a buffer whose last reader has
    // finished.
    for (auto& s : steps_) s.kernel->run();
#ifdef NRT_HAVE_MXCSR
    _mm_setcsr(saved);
#endif
}

void PlannedNetwork::reset() noexcept {
    for (auto& s : steps_) s.kernel->reset();
}

size_t PlannedNetwork::stateFloats() const {
    size_t n = 0;
    for (const auto& s : steps_) n += s.kernel->stateSize();
    return n;
}

double PlannedNetwork::flopsPerRun() const {
    double n = 0;
    for (const auto& s : steps_) n += s.kernel->flops();
    return n;
}

// Advances the kernels' states just as run() does. Times of 900, 700 and 800 over three calls
// leave 700. The vector is indexed unchecked, so it needs an entry for each step.
void PlannedNetwork::runProfiled(std::vector<double>& stepNs) noexcept {
    for (size_t k = 0; k < steps_.size(); ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        steps_[k].kernel->run();
        const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
        stepNs[k] = stepNs[k] > 0 ? std::min(stepNs[k], ns) : ns;
    }
}

std::unique_ptr<StreamingNetwork> StreamingNetwork::build(const uint8_t* onnx, size_t size, const NetworkSpec& spec) {
    // Default matches none of the tests below and keeps the weight format selectKernels() chose.
    kernels::KernelSet k = kernels::selectKernels();
    if (spec.weights == WeightStorage::Float32) k.weights = kernels::WeightFormat::Float32;
    if (spec.weights == WeightStorage::BFloat16) k.weights = kernels::WeightFormat::BFloat16;
    if (spec.weights == WeightStorage::Int8) k.weights = kernels::WeightFormat::Int8;
    return std::make_unique<PlannedNetwork>(analyse(loadOnnx(onnx, size), spec), k);
}

}  // namespace nrt
