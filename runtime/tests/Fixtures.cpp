/*
 * Loads a model together with its recorded input and output tensors, and cuts those tensors into
 * single frames for comparison with a streaming run. A fixture is a pair of files with one base
 * name: the ONNX bytes are kept unparsed, while the binary file is decoded into tensors. The spec
 * derived from a fixture must accompany its model bytes when a network is built. Unreadable or
 * short files throw.
 */
#include "Fixtures.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace nrt::test {

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<float> FixtureTensor::frame(int64_t t) const {
    int64_t outer = 1, inner = 1;
    for (int k = 0; k < streamAxis; ++k) outer *= dims[size_t(k)];
    for (size_t k = size_t(streamAxis) + 1; k < dims.size(); ++k) inner *= dims[k];
    const int64_t len = frames();
    std::vector<float> r;
    // For dims [1, 2, 5, 4] streaming on axis 2, outer is 2, len 5 and inner 4, so frame 1 joins
    // elements 4 to 7 and 24 to 27.
    for (int64_t o = 0; o < outer; ++o)
        r.insert(r.end(), data.begin() + (o * len + t) * inner, data.begin() + (o * len + t + 1) * inner);
    return r;
}

Fixture loadFixture(const std::string& name) { return loadFixtureFrom(NIMBUS_RUNTIME_FIXTURES, name); }

Fixture loadFixtureFrom(const std::string& dir, const std::string& name) {
    const std::string base = dir + "/" + name;
    Fixture fx;
    fx.onnx = readFile(base + ".onnx");
    auto bin = readFile(base + ".bin");
    size_t pos = 0;
    // Reads must follow the file's order, since each one moves pos forward.
    auto take = [&](void* dst, size_t n) {
        if (pos + n > bin.size()) throw std::runtime_error("truncated fixture " + name);
        std::memcpy(dst, bin.data() + pos, n);
        pos += n;
    };
    char magic[4];
    take(magic, 4);
    if (std::memcmp(magic, "NRTF", 4) != 0) throw std::runtime_error("bad fixture " + name);
    uint32_t nin, nout;
    take(&nin, 4);
    take(&nout, 4);
    for (uint32_t k = 0; k < nin + nout; ++k) {
        FixtureTensor t;
        uint32_t len, rank;
        take(&len, 4);
        t.name.resize(len);
        take(t.name.data(), len);
        take(&rank, 4);
        take(&t.streamAxis, 4);
        t.dims.resize(rank);
        take(t.dims.data(), 8 * rank);
        int64_t count = 1;
        for (int64_t d : t.dims) count *= d;
        t.data.resize(size_t(count));
        take(t.data.data(), 4 * size_t(count));
        (k < nin ? fx.inputs : fx.outputs).push_back(std::move(t));
    }
    return fx;
}

NetworkSpec Fixture::spec() const {
    NetworkSpec s;
    for (const auto& t : inputs) {
        InputDecl d{t.name, t.dims};
        // The recorded frame count gives way to the marker: [1, 2, 5, 4] is declared as [1, 2,
        // kStreamAxis, 4].
        d.shape[size_t(t.streamAxis)] = kStreamAxis;
        s.inputs.push_back(d);
    }
    for (const auto& t : outputs) s.outputs.push_back(t.name);
    return s;
}

float maxRelativeError(const float* a, const std::vector<float>& b) {
    float worst = 0.0f;
    for (size_t k = 0; k < b.size(); ++k) {
        const float e = std::fabs(a[k] - b[k]) / (1.0f + std::fabs(b[k]));
        if (!(e <= worst)) worst = e;  // NaN sticks
    }
    return worst;
}

}  // namespace nrt::test
