// Reads the pipeline fixtures that the Python mirror of the signal processing writes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace dfnr::test {

/// The float32 samples of fixture `name`; empty when the file is missing.
inline std::vector<float> read_f32(const std::string& name)
{
    std::vector<float> v;
    std::FILE* f = std::fopen((std::string(NIMBUS_PIPELINE_FIXTURES "/") + name).c_str(), "rb");
    if (f == nullptr)
        return v;
    float x;
    while (std::fread(&x, 4, 1, f) == 1)
        v.push_back(x);
    std::fclose(f);
    return v;
}

}  // namespace dfnr::test
