// Broken user models: each kind of damage a model file from anywhere may carry. The core must
// refuse it at creation with a message, and the engine must fall back to the built-in model and
// keep audio flowing at the built-in model's latency.
#include <gtest/gtest.h>

#include "core/ByteSource.h"
#include "core/GzipReader.h"
#include "core/TarReader.h"
#include "core/dfnr.h"
#include "core/tests/ArchiveBuilder.h"
#include "engine/NrEngine.h"
#include "fuzz/tests/OnnxPatch.h"
#include "runtime/tests/OnnxBuilder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/// The small model archive of the pipeline fixtures, member by member (name without folder).
std::map<std::string, Bytes> fixtureMembers()
{
    const Bytes archive = readFile(NIMBUS_FIXTURE_MODEL);
    dfnr::MemorySource source(archive.data(), archive.size());
    dfnr::GzipReader gzip(source, 1u << 30);
    dfnr::TarReader tar(gzip);
    std::map<std::string, Bytes> members;
    dfnr::TarEntry entry;
    while (tar.next(entry)) {
        if (!entry.is_regular_file())
            continue;
        Bytes content;
        tar.read_content(content, 1u << 30);
        members[entry.path.substr(entry.path.rfind('/') + 1)] = std::move(content);
    }
    return members;
}

Bytes tarOf(const std::map<std::string, Bytes>& members)
{
    dfnr::test::TarBuilder tar;
    for (const auto& [name, content] : members)
        tar.file("model/" + name, std::string(content.begin(), content.end()));
    return tar.finish();
}

/// The tar with the size field of `member`'s header set to 2^31 bytes (its content stays short).
Bytes withHugeSizeField(Bytes tar, const std::string& member)
{
    for (size_t h = 0; h + 512 <= tar.size();) {
        const std::string name(reinterpret_cast<const char*>(&tar[h]), strnlen(reinterpret_cast<const char*>(&tar[h]), 100));
        const uint64_t size = std::strtoull(std::string(reinterpret_cast<const char*>(&tar[h + 124]), 12).c_str(), nullptr, 8);
        if (name.size() >= member.size() && name.compare(name.size() - member.size(), member.size(), member) == 0) {
            std::snprintf(reinterpret_cast<char*>(&tar[h + 124]), 12, "%011llo", 1ull << 31);
            std::memset(&tar[h + 148], ' ', 8);
            unsigned sum = 0;
            for (size_t k = 0; k < 512; ++k)
                sum += tar[h + k];
            std::snprintf(reinterpret_cast<char*>(&tar[h + 148]), 8, "%06o", sum);
            return tar;
        }
        h += 512 + (size + 511) / 512 * 512;
    }
    ADD_FAILURE() << "no member " << member;
    return tar;
}

/// An encoder whose graph feeds back into itself.
Bytes cyclicEncoder()
{
    using namespace nrt::test;
    Pb graph;
    graph.msg(1, node("Add", {"feat_erb", "loop"}, {"a"}));
    graph.msg(1, node("Relu", {"a"}, {"loop"}));
    for (const char* out : {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"})
        graph.msg(1, node("Relu", {"a"}, {out}));
    graph.bytes(2, "cyclic");
    graph.msg(11, valueInfo("feat_erb", {1, 1, -1, 32}));
    graph.msg(11, valueInfo("feat_spec", {1, 2, -1, 96}));
    for (const char* out : {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"})
        graph.msg(12, Pb().bytes(1, out));
    return model(graph).data();
}

class TempFile {
public:
    explicit TempFile(const Bytes& content)
        : path_(std::filesystem::temp_directory_path() /
                ("nimbus-broken-" + std::to_string(getpid()) + "-" + std::to_string(counter_++) + ".tar.gz"))
    {
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                     static_cast<std::streamsize>(content.size()));
    }
    ~TempFile() { std::filesystem::remove(path_); }
    std::string path() const { return path_.string(); }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

struct BrokenModel {
    const char* name;
    Bytes archive;
};

std::vector<BrokenModel> brokenModels()
{
    using dfnr::test::gzip;
    const auto members = fixtureMembers();
    const Bytes good = readFile(NIMBUS_FIXTURE_MODEL);
    std::vector<BrokenModel> cases;

    cases.push_back({"truncated gzip", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))});
    cases.push_back({"tar with a 2 GB size field", gzip(withHugeSizeField(tarOf(members), "enc.onnx"))});

    auto cyclic = members;
    cyclic["enc.onnx"] = cyclicEncoder();
    cases.push_back({"ONNX graph with a cycle", gzip(tarOf(cyclic))});

    auto gru = members;
    EXPECT_TRUE(fuzztest::swapGruInputWeightDims(gru["erb_dec.onnx"]));
    cases.push_back({"GRU with inconsistent weight shapes", gzip(tarOf(gru))});

    // Weights stored with an integer element type: the file is valid, its kernels read only floats.
    for (const auto& [member, op, input] : {std::tuple{"enc.onnx", "Conv", 1}, std::tuple{"erb_dec.onnx", "GRU", 2}}) {
        auto typed = members;
        const auto weights = fuzztest::initializerOfNodeInput(typed[member], op, input);
        EXPECT_TRUE(weights && fuzztest::retypeInitializer(typed[member], *weights, 6)) << member;
        cases.push_back({op == std::string("Conv") ? "Conv weights stored as int32" : "GRU weights stored as int32",
                         gzip(tarOf(typed))});
    }

    return cases;
}

/// One NaN among the deep-filter decoder's weights.
Bytes nanWeightsArchive()
{
    auto members = fixtureMembers();
    EXPECT_TRUE(fuzztest::poisonFirstWeight(members["df_dec.onnx"]));
    return dfnr::test::gzip(tarOf(members));
}

}  // namespace

TEST(BrokenModel, TheUnbrokenFixtureLoads)
{
    // The cases below differ from this archive only by their damage.
    TempFile file(dfnr::test::gzip(tarOf(fixtureMembers())));
    char error[512] = {};
    DfnrState* handle = dfnr_create(file.path().c_str(), 100.0f, error, sizeof error);
    EXPECT_NE(handle, nullptr) << error;
    dfnr_free(handle);
}

TEST(BrokenModel, CoreRefusesEachWithAMessage)
{
    for (const BrokenModel& m : brokenModels()) {
        TempFile file(m.archive);
        char error[512] = {};
        DfnrState* handle = dfnr_create(file.path().c_str(), 100.0f, error, sizeof error);
        EXPECT_EQ(handle, nullptr) << m.name;
        EXPECT_NE(error[0], '\0') << m.name;
        dfnr_free(handle);
    }
}

// A model with NaN weights would load and then fail every frame; it must be refused at load so the
// engine falls back to the built-in model.
TEST(BrokenModel, CoreRefusesNaNWeights)
{
    TempFile file(nanWeightsArchive());
    char error[512] = {};
    DfnrState* handle = dfnr_create(file.path().c_str(), 100.0f, error, sizeof error);
    EXPECT_EQ(handle, nullptr);
    EXPECT_NE(error[0], '\0');
    dfnr_free(handle);
}

TEST(BrokenModel, EngineFallsBackToTheBuiltInModelAndAudioFlows)
{
    // A voice-like test signal (a gliding, amplitude-modulated tone) and what the built-in model makes of it.
    constexpr int kBlocks = 200;
    const auto input = [](int b, std::vector<float>& block) {
        for (int i = 0; i < 480; ++i) {
            const float t = static_cast<float>(b * 480 + i);
            block[i] = 0.3f * std::sin(0.07f * t + 2e-6f * t * t) * (0.6f + 0.4f * std::sin(0.0005f * t));
        }
    };
    NrEngine reference;
    reference.prepare(48000.0, 480, "");
    std::vector<float> expected;
    std::vector<float> block(480);
    for (int b = 0; b < kBlocks; ++b) {
        input(b, block);
        reference.process(block.data(), 480, 100.0f, 0.0f, 0.0f, false);
        expected.insert(expected.end(), block.begin(), block.end());
    }

    std::vector<BrokenModel> models = brokenModels();
    models.push_back({"NaN weights", nanWeightsArchive()});
    for (const BrokenModel& m : models) {
        TempFile file(m.archive);
        NrEngine engine;
        engine.prepare(48000.0, 480, file.path());
        EXPECT_EQ(engine.totalLatency, reference.totalLatency) << m.name;

        // Running on the built-in model means the same output, sample for sample.
        size_t differing = 0;
        bool finite = true;
        for (int b = 0; b < kBlocks; ++b) {
            input(b, block);
            engine.process(block.data(), 480, 100.0f, 0.0f, 0.0f, false);
            for (int i = 0; i < 480; ++i) {
                finite = finite && std::isfinite(block[i]);
                differing += block[i] != expected[static_cast<size_t>(b * 480 + i)];
            }
        }
        EXPECT_TRUE(finite) << m.name;
        EXPECT_EQ(differing, 0u) << m.name << ": the output is not the built-in model's";
    }
}
