/*
 * Turns a loaded model and the caller's spec into an executable graph for streaming along one time
 * axis. analyse fixes the input shapes, picks the outputs, appends the optional mask reduction,
 * then walks the nodes the outputs need in topological order, inferring shapes and folding
 * constants. Only after that does it rewrite time padding into stateful delay nodes, because the
 * rewrites read the inferred shapes. All passes share one Graph whose nodes are addressed by
 * index: nodes are appended or marked dead, not erased, so indices stay valid while liveness and
 * order must be computed again after a rewrite.
 */
#include "runtime/Analysis.h"

#include <algorithm>
#include <functional>

#include "runtime/ops/Op.h"

namespace nrt {

// These two declarations stand outside the anonymous namespace on purpose: inside it they would
// name different, internal functions. Their signatures must match the definitions.
std::vector<int64_t> padAmounts(const Graph& g, const Node& n);
float padValue(const Graph& g, const Node& n);

namespace {

// Works in two passes. Shapes go by position, entry i describing the model's input i, while names
// decide which inputs are selected and in what order. Selecting an input beyond the positions
// given a shape fails unless it already has one.
void selectInputs(LoadedModel& m, const NetworkSpec& spec, AnalysedGraph& out) {
    Graph& g = m.graph;
    if (spec.inputs.size() > g.inputs.size())
        throw Error("the model declares " + std::to_string(g.inputs.size()) + " inputs, " +
                    std::to_string(spec.inputs.size()) + " were given");
    for (size_t i = 0; i < spec.inputs.size(); ++i) {
        const auto& decl = spec.inputs[i];
        Value& v = g.v(g.inputs[i]);
        const std::string what = "input " + std::to_string(i) + " ('" + v.name + "')";
        if (std::count(decl.shape.begin(), decl.shape.end(), kStreamAxis) != 1)
            throw Error(what + ": the given shape must have exactly one streaming axis");
        if (decl.shape.size() > 8) throw Error(what + ": the given shape has too many axes");
        // In ONNX, element type 1 is float32 and 0 is undefined; an undefined type is accepted and
        // treated as float32.
        if (m.declaredInputTypes[i] != 0 && m.declaredInputTypes[i] != 1)
            throw Error(what + ": the model declares element type " + std::to_string(m.declaredInputTypes[i]) +
                        ", not float32");
        // An empty list means there are no declared dimensions to compare, so the given shape is
        // taken as it is.
        const auto& declared = m.declaredInputDims[i];
        if (!declared.empty() && declared.size() != decl.shape.size())
            throw Error(what + ": the model declares rank " + std::to_string(declared.size()) + ", the given shape has " +
                        std::to_string(decl.shape.size()));
        v.dtype = DType::F32;
        v.hasShape = true;
        v.shape.clear();
        for (size_t k = 0; k < decl.shape.size(); ++k) {
            const int64_t d = decl.shape[k];
            if (d == kStreamAxis) {
                // A Dim stands for coef * frames + off, so {1, 0} is the frame count itself. The
                // model's own size for this axis is not compared, since the length of the stream
                // is open.
                v.shape.push_back({1, 0});
                continue;
            }
            if (d < 1 || d > kMaxElements) throw Error(what + ": invalid dimension " + std::to_string(d));
            // A negative declared dimension is unknown and accepts any size. With [1, -1, 64]
            // declared, a given 32 passes for axis 1, but 80 for axis 2 is an error.
            if (!declared.empty() && declared[k] >= 0 && declared[k] != d)
                throw Error(what + ": the model declares dimension " + std::to_string(k) + " as " +
                            std::to_string(declared[k]) + ", the given shape has " + std::to_string(d));
            v.shape.push_back(Dim::of(d));
        }
        elementCount(concrete(v.shape), what);
    }
    for (const auto& decl : spec.inputs) {
        int id = -1;
        for (int in : g.inputs)
            if (g.v(in).name == decl.name) id = in;
        if (id < 0) throw Error("the model has no input named '" + decl.name + "'");
        if (std::find(out.inputs.begin(), out.inputs.end(), id) != out.inputs.end())
            throw Error("input '" + decl.name + "' is selected twice");
        if (!g.v(id).hasShape) throw Error("input '" + decl.name + "' was given no shape");
        out.inputs.push_back(id);
    }
}

// A selected name may be a node's result, a constant or a graph input passed straight through. The
// list must not be empty, because addReduction reads its first entry.
void selectOutputs(Graph& g, const NetworkSpec& spec, AnalysedGraph& out) {
    if (spec.outputs.empty()) throw Error("no outputs were selected");
    for (const auto& name : spec.outputs) {
        const int id = g.find(name);
        if (id < 0 || (g.v(id).producer < 0 && !g.v(id).isConst &&
                        std::find(g.inputs.begin(), g.inputs.end(), id) == g.inputs.end()))
            throw Error("the model has no output named '" + name + "'");
        out.outputs.push_back(id);
    }
}

Node makeNode(const std::string& op, const std::string& name, std::vector<int> ins, std::vector<int> outs) {
    Node n;
    n.opType = op;
    n.name = name;
    n.inputs = std::move(ins);
    n.outputs = std::move(outs);
    return n;
}

Attribute intsAttr(const std::string& name, std::vector<int64_t> v) {
    Attribute a;
    a.name = name;
    a.kind = Attribute::Kind::Ints;
    a.ints = std::move(v);
    return a;
}

Attribute intAttr(const std::string& name, int64_t v) {
    Attribute a;
    a.name = name;
    a.kind = Attribute::Kind::Int;
    a.i = v;
    return a;
}

// The producer index is the node count before the append. The append may reallocate g.nodes, so a
// Node reference taken earlier must not be used after this call. Each output must be a real value
// index; omitted ones (-1) are not skipped here.
void addNode(Graph& g, Node n) {
    for (int o : n.outputs) g.v(o).producer = int(g.nodes.size());
    g.nodes.push_back(std::move(n));
}

/// The engine's mask reduction over axis 0, appended after output 0. Returns the index of the node
/// that multiplies by 1/channels (mean), or -1.
int addReduction(Graph& g, OutputReduction r, AnalysedGraph& out) {
    // Besides appending nodes, this redirects out.outputs[0] to the reduced value, so it has to
    // run after the outputs are selected and before liveness is computed.
    if (r == OutputReduction::None) return -1;
    const int src = out.outputs[0];
    for (const char* name : {"reduce_mask_max", "reduce_mask_div_ch"})
        if (g.find(name) >= 0) throw Error(std::string("the model already has a value named '") + name + "'");
    if (r == OutputReduction::MaxOverAxis0) {
        const int y = g.valueId("reduce_mask_max");
        Node n = makeNode("ReduceMax", "reduce_mask_max", {src}, {y});
        n.attrs = {intsAttr("axes", {0}), intAttr("keepdims", 1)};
        addNode(g, std::move(n));
        out.outputs[0] = y;
        return -1;
    }
    const int sum = g.addValue("reduce_mask_sum");
    Node n = makeNode("ReduceSum", "reduce_mask_sum", {src}, {sum});
    n.attrs = {intsAttr("axes", {0}), intAttr("keepdims", 1)};
    addNode(g, std::move(n));
    // The constant "ch" holds 1/channels; channels is axis 0 of the output, known after inference.
    const int ch = g.addValue("ch");
    g.v(ch).dtype = DType::F32;
    // Marking it constant at once keeps liveNodes from looking for a producer and lets
    // checkSources accept it. The single element broadcasts over the sum.
    g.v(ch).isConst = true;
    g.v(ch).hasShape = true;
    g.v(ch).shape = {Dim::of(1), Dim::of(1), Dim::of(1), Dim::of(1)};
    // The zero only reserves the element; analyse overwrites it just before it infers the Mul.
    g.v(ch).f = {0.0f};  // filled in by inference (see fillChannelConstant)
    const int y = g.valueId("reduce_mask_div_ch");
    addNode(g, makeNode("Mul", "reduce_mask_div_ch", {sum, ch}, {y}));
    out.outputs[0] = y;
    return int(g.nodes.size() - 1);
}

// Walks backwards from the outputs. Constants end the walk, so whatever fed only a folded value
// drops out. A node may be pushed several times; the live flag discards repeats and also ends the
// walk on a cyclic graph.
std::vector<bool> liveNodes(const Graph& g, const std::vector<int>& outputs) {
    std::vector<bool> live(g.nodes.size(), false);
    std::vector<int> stack;
    for (int o : outputs)
        if (g.v(o).producer >= 0 && !g.v(o).isConst) stack.push_back(g.v(o).producer);
    while (!stack.empty()) {
        int k = stack.back();
        stack.pop_back();
        if (live[size_t(k)] || g.nodes[size_t(k)].dead) continue;
        live[size_t(k)] = true;
        for (int in : g.nodes[size_t(k)].inputs)
            if (in >= 0 && !g.v(in).isConst && g.v(in).producer >= 0) stack.push_back(g.v(in).producer);
    }
    return live;
}

/// Kahn's order over the live nodes; a cycle is an error naming one of its nodes.
std::vector<int> topoOrder(const Graph& g, const std::vector<bool>& live) {
    // Counts edges, not distinct producers. For Mul(x, x) the node waits for 2 and is listed twice
    // among the users of x's producer, so the count still reaches zero.
    std::vector<int> pending(g.nodes.size(), 0);
    std::vector<std::vector<int>> users(g.nodes.size());
    for (size_t k = 0; k < g.nodes.size(); ++k) {
        if (!live[k]) continue;
        for (int in : g.nodes[k].inputs) {
            if (in < 0) continue;
            const int p = g.v(in).producer;
            if (p >= 0 && live[size_t(p)] && !g.v(in).isConst) {
                ++pending[k];
                users[size_t(p)].push_back(int(k));
            }
        }
    }
    std::vector<int> order, ready;
    for (size_t k = 0; k < g.nodes.size(); ++k)
        if (live[k] && pending[k] == 0) ready.push_back(int(k));
    // The list is popped from the back, so reversing it starts with the lowest index and keeps the
    // order deterministic.
    std::reverse(ready.begin(), ready.end());
    while (!ready.empty()) {
        int k = ready.back();
        ready.pop_back();
        order.push_back(k);
        for (int u : users[size_t(k)])
            if (--pending[size_t(u)] == 0) ready.push_back(u);
    }
    // Nodes on a cycle wait for each other and never reach zero, so a leftover count reveals it.
    for (size_t k = 0; k < g.nodes.size(); ++k)
        if (live[k] && pending[k] > 0) throw Error("the graph has a cycle through " + g.nodes[k].label());
    return order;
}

// Runs before inferNode so that an input left out of the selection is reported as such, not as a
// value of unknown shape. A negative index is an omitted optional input.
void checkSources(const Graph& g, const Node& n, const std::vector<int>& selected) {
    for (int in : n.inputs) {
        if (in < 0) continue;
        const Value& v = g.v(in);
        if (v.isConst || v.producer >= 0) continue;
        if (std::find(selected.begin(), selected.end(), in) != selected.end()) continue;
        if (std::find(g.inputs.begin(), g.inputs.end(), in) != g.inputs.end())
            n.fail("reads graph input '" + v.name + "', which is not among the selected inputs");
        n.fail("reads '" + v.name + "', which no node, input or initializer provides");
    }
}

void inferNode(Graph& g, Node& n, const OpDef& op) {
    for (size_t k = 0; k < n.inputs.size(); ++k) {
        if (n.inputs[k] < 0) continue;
        const Value& v = g.v(n.inputs[k]);
        if (!v.hasShape || v.dtype == DType::Undefined) n.fail("input '" + v.name + "' has no known type and shape");
        // A nonzero off means that the value holds more frames than the stream delivered. Letting
        // only a convolution's data input take it keeps the extra frames between a Pad and the
        // convolution that uses them up; Shape reads just the dimensions.
        const int axis = streamAxisOf(v.shape, n.label());
        if (axis >= 0 && v.shape[size_t(axis)].off != 0 && !(n.opType == "Conv" && k == 0) && n.opType != "Shape")
            n.fail("consumes '" + v.name + "', which carries " + std::to_string(v.shape[size_t(axis)].off) +
                   " padded frames of the streaming axis; only a convolution over time can consume them");
    }
    op.infer(g, n);
    for (int o : n.outputs) {
        if (o < 0) continue;
        const Value& v = g.v(o);
        if (!v.hasShape) n.fail("output '" + v.name + "' got no shape");
        const int axis = streamAxisOf(v.shape, n.label());
        if (axis < 0) continue;
        const Dim d = v.shape[size_t(axis)];
        // One step must produce one frame per input frame. Merging time with an axis of 4, for
        // instance, gives coef 4 and is refused.
        if (d.coef != 1) n.fail("output '" + v.name + "' has shape " + toString(v.shape) + ", which mixes frames");
        // A causal convolution has to cancel its padding exactly: 2 leading frames make T + 2, and
        // a kernel of 3 brings that back to T. Without the Pad it would yield T - 2 and fail here.
        if (d.off != 0 && n.opType != "Pad" && n.opType != "DelayLine")
            n.fail("output '" + v.name + "' has shape " + toString(v.shape) + ", changing the number of frames");
        elementCount(concrete(v.shape), n.label());
    }
}

// A node without inputs counts as constant too, which lets pure constant sources fold.
bool allInputsConst(const Graph& g, const Node& n) {
    for (int in : n.inputs)
        if (in >= 0 && !g.v(in).isConst) return false;
    return true;
}

// Needs the shapes set by inferNode. The operator's own fold is tried first and may leave outputs
// unset; the kernel is the fallback. If neither applies, the node stays live and its work is left
// for run time.
void fold(Graph& g, Node& n, const OpDef& op) {
    if (op.stateful || !allInputsConst(g, n)) return;
    // A result with a streaming axis depends on the number of frames, so no single constant can
    // stand for it.
    for (int o : n.outputs)
        if (o >= 0 && g.v(o).shape.size() && streamAxisOf(g.v(o).shape, n.label()) >= 0) return;
    if (op.fold) op.fold(g, n);
    bool done = true;
    for (int o : n.outputs) done = done && (o < 0 || g.v(o).isConst);
    if (!done && op.prepare) {
        foldWithKernel(g, n);
        done = true;
    }
    // Shape arithmetic folds to a few numbers; a file that folds to millions of them is hostile, and copies
    // of such constants through later folds would exhaust memory.
    constexpr size_t kMaxFoldedElements = size_t(1) << 22;
    // The limit is 4,194,304 elements for each output, integers and floats added together, and is
    // tested once the result exists.
    for (int o : n.outputs)
        if (o >= 0 && g.v(o).isConst && g.v(o).i.size() + g.v(o).f.size() > kMaxFoldedElements)
            n.fail("folds to a constant of " + std::to_string(g.v(o).i.size() + g.v(o).f.size()) +
                   " elements, more than the " + std::to_string(kMaxFoldedElements) + " allowed");
    // The outputs keep their producer index after this, which is why other passes test isConst
    // before following it.
    if (done) n.dead = true;
}

/// Each Pad over the streaming axis becomes a DelayLine of its leading frames, followed by a Pad
/// of the other axes if it had any.
void convertPads(Graph& g, const std::vector<int>& order) {
    for (int k : order) {
        Node& pad = g.nodes[size_t(k)];
        if (pad.dead || pad.opType != "Pad") continue;
        const int x = pad.inputs[0];
        const int axis = streamAxisOf(g.v(x).shape, pad.label());
        std::vector<int64_t> pads = padAmounts(g, pad);
        if (axis < 0 || pads[size_t(axis)] == 0) continue;
        const float value = padValue(g, pad);
        const int64_t frames = pads[size_t(axis)];
        pads[size_t(axis)] = 0;
        const bool rest = std::any_of(pads.begin(), pads.end(), [](int64_t p) { return p != 0; });
        const int y = pad.outputs[0];
        const std::string name = pad.name + ".delay";
        Node d = makeNode("DelayLine", name, {x}, {y});
        Attribute va;
        va.name = "value";
        va.kind = Attribute::Kind::Float;
        va.f = value;
        d.attrs = {intAttr("axis", axis), intAttr("frames", frames), va};
        if (rest) {
            // The intermediate value holds T + frames frames. The Pad stays the producer of y, now
            // reads this value, and carries the remaining amounts in streaming_pads.
            const int h = g.addValue(g.v(y).name + ".history");
            g.v(h).dtype = DType::F32;
            g.v(h).hasShape = true;
            g.v(h).shape = g.v(x).shape;
            g.v(h).shape[size_t(axis)].off += frames;
            d.outputs = {h};
            Node& p = g.nodes[size_t(k)];
            p.inputs[0] = h;
            p.attrs.push_back(intsAttr("streaming_pads", pads));
        } else {
            // With nothing else to pad, the DelayLine writes y itself, so readers of y need no
            // change; addNode then records it as the producer.
            g.nodes[size_t(k)].dead = true;
            g.v(y).producer = -1;
        }
        addNode(g, std::move(d));
    }
}

/// A DelayLine along axis 2 whose only reader is a convolution over exactly its frames (kernel
/// [kh][1], group 1, unit strides, dilation d along time with d * (kh - 1) frames, no pads, no more
/// output than input channels) becomes one DelayConv, which keeps partial outputs instead of input
/// frames.
void fuseDelayConvs(Graph& g, const std::vector<int>& outputs) {
    for (size_t k = 0; k < g.nodes.size(); ++k) {
        Node& d = g.nodes[k];
        if (d.dead || d.opType != "DelayLine" || d.attrInt("axis", -1) != 2) continue;
        const int x = d.inputs[0], y = d.outputs[0];
        // A selected output must remain available, and fusing would remove y.
        if (std::find(outputs.begin(), outputs.end(), y) != outputs.end()) continue;
        const Shape& xs = g.v(x).shape;
        if (xs.size() != 4 || xs[2].coef != 1 || xs[2].off != 0) continue;
        int reader = -1, reads = 0;
        for (size_t u = 0; u < g.nodes.size(); ++u) {
            if (g.nodes[u].dead) continue;
            for (int in : g.nodes[u].inputs)
                if (in == y) {
                    // Counts every use, so a convolution that reads y as data and again as another
                    // input is not fused.
                    ++reads;
                    reader = int(u);
                }
        }
        if (reads != 1) continue;
        Node& c = g.nodes[size_t(reader)];
        if (c.opType != "Conv" || c.inputs[0] != y || c.in(1) < 0 || !g.v(c.inputs[1]).isConst) continue;
        // ONNX lays the weights out as [output channels, input channels / group, kh, kw]. A kh
        // below 2 has no past frames to replace.
        const std::vector<int64_t> wd = concrete(g.v(c.inputs[1]).shape);
        const int64_t frames = d.attrInt("frames", 0);
        // The partial outputs must not outgrow the history they replace (a hostile file could ask for a
        // huge number of output channels), hence no more output channels than input channels.
        if (wd.size() != 4 || wd[1] != xs[1].off || wd[0] > wd[1] || wd[2] < 2 || wd[3] != 1) continue;
        if (c.attrString("auto_pad", "NOTSET") != "NOTSET" && c.attrString("auto_pad", "NOTSET") != "VALID") continue;
        const std::vector<int64_t> ones = {1, 1}, zeros = {0, 0, 0, 0};
        const std::vector<int64_t> dil = c.attrInts("dilations", ones);
        // The delay must match the kernel's reach: kh 3 with dilation 2 needs 2 * (3 - 1) = 4
        // frames.
        if (c.attrInt("group", 1) != 1 || c.attrInts("strides", ones) != ones || c.attrInts("pads", zeros) != zeros ||
            dil.size() != 2 || dil[1] != 1 || dil[0] * (wd[2] - 1) != frames)
            continue;
        // Reusing the convolution's outputs leaves its readers untouched, as addNode moves the
        // producer to the new node.
        Node f = makeNode("DelayConv", c.name, {x, c.inputs[1], c.in(2)}, c.outputs);
        Attribute va;
        va.name = "value";
        va.kind = Attribute::Kind::Float;
        va.f = d.attrFloat("value", 0.0f);
        f.attrs = {intAttr("dilation", dil[0]), intAttr("frames", frames), va};
        // The bias is optional; when absent, its -1 entry is dropped instead of being passed on.
        if (f.inputs[2] < 0) f.inputs.pop_back();
        // Both flags are set before addNode, whose append may invalidate d and c.
        d.dead = true;
        c.dead = true;
        addNode(g, std::move(f));
    }
}

}  // namespace

// Runs the operator's kernel once on constant inputs and stores the results as constants. Callers
// must have inferred the shapes and checked that the operator has a prepare function, as fold
// does.
void foldWithKernel(Graph& g, Node& n) {
    const OpDef* op = findOp(n.opType);
    kernels::KernelSet kernels = kernels::selectKernels();
    kernels.weights = kernels::WeightFormat::Float32;  // constants fold exactly, whatever the network stores
    PlanContext c{g, n, kernels, {}, {}, {}, {}, {}};
    // Sized once up front, as the context keeps raw pointers into these buffers until the kernel
    // has run.
    std::vector<std::vector<float>> outs(n.outputs.size());
    for (int in : n.inputs) {
        // Integer inputs and omitted ones both arrive as null here; the dimensions beside them
        // still describe an integer input.
        c.in.push_back(in >= 0 && g.v(in).dtype == DType::F32 ? const_cast<float*>(g.v(in).f.data()) : nullptr);
        c.inDims.push_back(in >= 0 ? concrete(g.v(in).shape) : std::vector<int64_t>{});
    }
    for (size_t k = 0; k < n.outputs.size(); ++k) {
        const int o = n.outputs[k];
        if (o >= 0 && g.v(o).dtype != DType::F32) n.fail("integer results must fold without a kernel");
        c.outDims.push_back(o >= 0 ? concrete(g.v(o).shape) : std::vector<int64_t>{});
        outs[k].assign(o >= 0 ? size_t(elementCount(c.outDims.back(), n.label())) : 0, 0.0f);
        c.out.push_back(o >= 0 ? outs[k].data() : nullptr);
    }
    op->prepare(c)->run();
    for (size_t k = 0; k < n.outputs.size(); ++k) {
        if (n.outputs[k] < 0) continue;
        Value& v = g.v(n.outputs[k]);
        v.f = std::move(outs[k]);
        v.isConst = true;
    }
}

AnalysedGraph analyse(LoadedModel model, const NetworkSpec& spec) {
    AnalysedGraph out;
    selectInputs(model, spec, out);
    Graph& g = model.graph;
    selectOutputs(g, spec, out);
    const int divideByChannels = addReduction(g, spec.reduction, out);

    // Nodes that no selected output needs are left out from here on, so an unsupported operator
    // among them is no error.
    std::vector<bool> live = liveNodes(g, out.outputs);
    std::vector<int> order = topoOrder(g, live);
    for (int k : order) {
        Node& n = g.nodes[size_t(k)];
        const OpDef* op = findOp(n.opType);
        // Internal operators are refused in a model, even though the passes below insert such
        // nodes themselves.
        if (!op || op->internal || !(n.domain.empty() || n.domain == "ai.onnx"))
            n.fail("unsupported operator '" + n.opType + "'" + (n.domain.empty() ? "" : " of domain '" + n.domain + "'"));
        checkSources(g, n, out.inputs);
        // Must precede inferNode and fold, which could otherwise use the zero placeholder. The
        // shape is known by now, since the ReduceSum and its input come earlier in the order. With
        // 4 channels the factor is 0.25.
        if (k == divideByChannels) {
            // 1/channels, channels being axis 0 of the reduced output.
            const Value& m = g.v(g.nodes[size_t(g.v(n.inputs[0]).producer)].inputs[0]);
            if (m.shape.empty() || m.shape[0].symbolic()) n.fail("axis 0 of the output to reduce must be the channels");
            g.v(n.inputs[1]).f = {1.0f / float(m.shape[0].off)};
        }
        inferNode(g, n, *op);
        fold(g, n, *op);
    }
    // Repeated for the outputs because one that is a graph input or a constant may never have
    // passed through inferNode.
    for (int o : out.outputs)
        if (!g.v(o).hasShape) throw Error("output '" + g.v(o).name + "' got no shape");
    for (size_t k = 0; k < out.outputs.size(); ++k) {
        const Value& v = g.v(out.outputs[k]);
        if (v.dtype != DType::F32) throw Error("output '" + v.name + "' is not float32");
        const int axis = streamAxisOf(v.shape, "output '" + v.name + "'");
        if (axis >= 0 && v.shape[size_t(axis)].off != 0)
            throw Error("output '" + v.name + "' has shape " + toString(v.shape) + ", changing the number of frames");
    }

    // Pads go first, since the fusion looks for the DelayLine nodes that this step creates.
    convertPads(g, order);
    fuseDelayConvs(g, out.outputs);

    // Folding and the rewrites have killed and appended nodes, so the earlier flags and order no
    // longer fit.
    live = liveNodes(g, out.outputs);
    out.order = topoOrder(g, live);
    for (int k : out.order) {
        const Node& n = g.nodes[size_t(k)];
        if (n.opType != "GRU" || n.out(1) < 0) continue;
        const int yh = n.outputs[1];
        // Merely declaring the state output is fine; it counts as used only when it is selected or
        // a node in the final order reads it.
        bool used = std::find(out.outputs.begin(), out.outputs.end(), yh) != out.outputs.end();
        for (int u : out.order)
            for (int in : g.nodes[size_t(u)].inputs) used = used || in == yh;
        if (used) n.fail("its final hidden state is used; it has no streaming axis, so it cannot be streamed");
    }
    // Moved last, because g refers to the model's graph and the checks above still read it.
    out.graph = std::move(g);
    return out;
}

}  // namespace nrt
