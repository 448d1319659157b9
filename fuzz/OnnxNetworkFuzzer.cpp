// Fuzzes the ONNX reader, the graph analysis (inference, folding, streaming conversion), the
// memory planner, and one run of whatever network survives them.
//
// The network's interface is taken from the file itself: every graph input, with its first open
// dimension as the streaming axis (axis 2 when none is open) and other open dimensions set to 1,
// and every graph output. Load failures must be nrt::Error; anything else is a finding.
//
// Besides libFuzzer's byte mutations, one mutation in four is structural: an initializer is stored
// with another element type (float, int32, int64, bool, double) and its values converted, so every
// operator meets constants of each type in an otherwise valid file.
#include "fuzz/tests/OnnxPatch.h"
#include "runtime/OnnxLoader.h"
#include "runtime/StreamingNetwork.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

/// NIMBUS_FUZZ_VERBOSE=1 says what became of each input (for checking that seeds get far).
bool verbose()
{
    static const bool on = std::getenv("NIMBUS_FUZZ_VERBOSE") != nullptr;
    return on;
}

bool specFromFile(const uint8_t* data, size_t size, nrt::NetworkSpec& spec)
{
    const nrt::LoadedModel model = nrt::loadOnnx(data, size);
    const nrt::Graph& g = model.graph;
    for (size_t k = 0; k < g.inputs.size() && k < model.declaredInputDims.size(); ++k) {
        std::vector<int64_t> shape = model.declaredInputDims[k];
        if (shape.empty() || shape.size() > 6)
            return false;
        bool stream = false;
        int64_t elements = 1;
        for (int64_t& d : shape) {
            if (d < 0) {
                d = stream ? 1 : nrt::kStreamAxis;
                stream = true;
            } else if (d == 0 || d > 4096) {
                return false;
            }
            elements *= d < 0 ? 1 : d;
            if (elements > (1 << 20))
                return false;
        }
        if (!stream)
            shape[std::min<size_t>(2, shape.size() - 1)] = nrt::kStreamAxis;
        spec.inputs.push_back({g.values[size_t(g.inputs[k])].name, shape});
    }
    for (int id : g.outputs)
        spec.outputs.push_back(g.values[size_t(id)].name);
    return !spec.inputs.empty() && !spec.outputs.empty();
}

}  // namespace

#ifdef NIMBUS_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    std::minstd_rand rng(seed);
    if (rng() % 4 == 0) {
        std::vector<uint8_t> model(data, data + size);
        const int32_t type = fuzztest::kRetypeTargets[rng() % std::size(fuzztest::kRetypeTargets)];
        if (fuzztest::retypeInitializer(model, rng(), type) && model.size() <= maxSize) {
            std::memcpy(data, model.data(), model.size());
            return model.size();
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nrt::NetworkSpec spec;
    try {
        if (!specFromFile(data, size, spec)) {
            if (verbose())
                std::fprintf(stderr, "  no usable interface\n");
            return 0;
        }
    } catch (const nrt::Error& e) {
        if (verbose())
            std::fprintf(stderr, "  unreadable: %s\n", e.what());
        return 0;
    }
    spec.reduction = static_cast<nrt::OutputReduction>(size % 3);

    std::unique_ptr<nrt::StreamingNetwork> net;
    try {
        net = nrt::StreamingNetwork::build(data, size, spec);
    } catch (const nrt::Error& e) {
        if (verbose())
            std::fprintf(stderr, "  refused: %s\n", e.what());
        return 0;
    }
    if (verbose())
        std::fprintf(stderr, "  built\n");
    for (size_t i = 0; i < net->inputCount(); ++i) {
        size_t n = 1;
        for (int64_t d : net->inputShape(i))
            n *= static_cast<size_t>(d);
        for (size_t k = 0; k < n; ++k)
            net->input(i)[k] = std::sin(0.1f * static_cast<float>(k));
    }
    for (int frame = 0; frame < 2; ++frame) {
        net->run();
        for (size_t o = 0; o < net->outputCount(); ++o) {
            size_t n = 1;
            for (int64_t d : net->outputShape(o))
                n *= static_cast<size_t>(d);
            volatile float sum = 0.0f;
            for (size_t k = 0; k < n; ++k)
                sum = sum + net->output(o)[k];  // every output element must be readable
        }
    }
    net->reset();
    return 0;
}
