// Reads the three networks out of a model archive (gzip'd tar) for the benchmarks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace nimbus::bench {

/// Members of the archive (or of a folder holding the four files) by the last component of their
/// path. Throws std::runtime_error.
std::map<std::string, std::vector<uint8_t>> readArchiveMembers(const std::string& path);

}  // namespace nimbus::bench
