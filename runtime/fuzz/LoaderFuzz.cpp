// libFuzzer target: arbitrary bytes through the whole load path (wire reader, analysis, planning)
// and, when they load, a few runs. Anything but a clean nrt::Error is a finding.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
//         -DNIMBUS_BUILD_PLUGIN=OFF -DNIMBUS_BUILD_FUZZ=ON
//   cmake --build build-fuzz --target nimbus_runtime_fuzz
//   build-fuzz/runtime/fuzz/nimbus_runtime_fuzz runtime/tests/fixtures   # seeds: the fixture models
#include <cstddef>
#include <cstdint>

#include "runtime/StreamingNetwork.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two input layouts the fixtures use, so that mutated real models get past input selection.
    static const nrt::NetworkSpec specs[] = {
        {{{"x", {1, 4, nrt::kStreamAxis, 9}}}, {"y"}, nrt::OutputReduction::None},
        {{{"feat_erb", {1, 1, nrt::kStreamAxis, 8}}, {"feat_spec", {1, 2, nrt::kStreamAxis, 6}}},
         {"e0", "emb", "lsnr", "m"},
         nrt::OutputReduction::None},
    };
    for (const auto& spec : specs) {
        try {
            auto net = nrt::StreamingNetwork::build(data, size, spec);
            for (int k = 0; k < 3; ++k) net->run();
            net->reset();
        } catch (const nrt::Error&) {
        }
    }
    return 0;
}
