// Reads the conformance fixtures written by make_fixtures.py and runs them frame by frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/StreamingNetwork.h"

namespace nrt::test {

struct FixtureTensor {
    std::string name;
    int streamAxis = -1;
    std::vector<int64_t> dims;
    std::vector<float> data;

    /// Frame t along the streaming axis, as a contiguous block.
    std::vector<float> frame(int64_t t) const;
    int64_t frames() const { return streamAxis < 0 ? 1 : dims[size_t(streamAxis)]; }
};

struct Fixture {
    std::vector<uint8_t> onnx;
    std::vector<FixtureTensor> inputs, outputs;

    /// Input declarations with the streaming axis marked.
    NetworkSpec spec() const;
};

Fixture loadFixture(const std::string& name);
Fixture loadFixtureFrom(const std::string& dir, const std::string& name);
std::vector<uint8_t> readFile(const std::string& path);

/// Largest |a - b| / (1 + |b|) over a frame.
float maxRelativeError(const float* a, const std::vector<float>& b);

}  // namespace nrt::test
