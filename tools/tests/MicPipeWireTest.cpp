// nimbus-mic on a private PipeWire server: what an application records from the virtual
// microphone equals nimbus-nr's result for the same sound, shifted by the latency the node reports,
// at two rates and two quanta; and the microphone outlives its source.
#include "MicHarness.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <csignal>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kMicIn = "nimbus_nr_mic:input_MONO";
const std::string kMicOut = "nimbus_nr_mic:capture_MONO";
const std::string kPlayer = "nimbus-test-player:output_MONO";
const std::string kDry = "nimbus-test-recorder:input_dry";
const std::string kWet = "nimbus-test-recorder:input_wet";

int64_t firstNonZero(const std::vector<float>& x, int stride, int channel) {
    for (size_t i = size_t(channel); i < x.size(); i += size_t(stride))
        if (x[i] != 0.0f) return int64_t(i / size_t(stride));
    return -1;
}

/// The ProcessLatency the server holds for the node, in samples (-1 when there is none): the
/// "rate" field of the node's param in pw-dump's output.
int reportedLatency(const PrivateServer& server) {
    const std::string dump = server.tool({"pw-dump", "nimbus_nr_mic"});
    const size_t at = dump.find("\"ProcessLatency\"");
    if (at == std::string::npos) return -1;
    const size_t rate = dump.find("\"rate\":", at);
    if (rate == std::string::npos) return -1;
    return std::atoi(dump.c_str() + rate + 7);
}

}  // namespace

struct MicCase {
    int rate;
    int quantum;
};

class MicOnServer : public ::testing::TestWithParam<MicCase> {};

TEST_P(MicOnServer, RecordingEqualsTheFileToolShiftedByTheReportedLatency) {
    const auto [rate, quantum] = GetParam();
    PrivateServer server(rate, quantum);
    if (!server.failure().empty()) GTEST_SKIP() << "no PipeWire daemon: " << server.failure();

    const fs::path& dir = server.dir();
    const Sound input = makeNoisyTone(rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2.0);
    ASSERT_NE(input.samples[0], 0.0f) << "the microphone's engine starts at the first sound";
    writeSound(dir / "in.wav", input);

    Child mic({NIMBUS_MIC_PATH}, server.env(), dir, "mic", true);
    Child peer({MIC_TEST_PEER_PATH, "--play", (dir / "in.wav").string(), "--record", (dir / "rec.wav").string(),
                "--seconds", "6"},
               server.env(), dir, "peer");
    ASSERT_TRUE(server.waitForPorts({kMicIn, kMicOut, kPlayer, kDry, kWet}, 10s)) << mic.err() << peer.err();

    // Everything is linked and the microphone has an engine for the server's rate before the player
    // starts the file; the engine starts at the first sound, the file's first sample, as nimbus-nr's.
    ASSERT_TRUE(server.link(kMicOut, kWet));
    std::string status;
    for (int i = 0; i < 100; ++i) {
        status = micStatus(mic);
        if (status.find("running on") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(status.find("running on"), std::string::npos) << status << mic.err();
    EXPECT_EQ(statusValue(status, "rate"), rate) << status;
    EXPECT_EQ(statusValue(status, "quantum"), quantum) << status;

    ASSERT_TRUE(server.link(kPlayer, kMicIn));
    ASSERT_TRUE(server.link(kPlayer, kDry));
    std::this_thread::sleep_for(200ms);
    peer.signal(SIGUSR1);
    ASSERT_EQ(peer.wait(30s), 0) << peer.err();
    const int latency = reportedLatency(server);
    std::printf("rate %d, quantum %d: the server reports a latency of %d samples (%.1f ms)\n", rate, quantum,
                latency, 1000.0 * latency / rate);
    std::fflush(stdout);
    EXPECT_EQ(latency, int(statusValue(micStatus(mic), "latency")));

    // The same file through nimbus-nr, with the microphone's engine block size.
    const ToolResult nr = runTool({"--block", "32", "-q", (dir / "in.wav").string(), (dir / "nr.wav").string()});
    ASSERT_EQ(nr.exitCode, 0) << nr.err;
    const Sound ref = readSound(dir / "nr.wav");
    const Sound rec = readSound(dir / "rec.wav");
    ASSERT_EQ(rec.channels, 2);
    ASSERT_EQ(rec.sampleRate, rate);

    // Align by the dry channel: recording frame = file frame + offset; then the microphone's output
    // lags by the reported latency.
    const int64_t dry0 = firstNonZero(rec.samples, 2, 0);
    const int64_t file0 = firstNonZero(input.samples, 1, 0);
    ASSERT_GE(dry0, 0) << "the recorder heard nothing from the player";
    const int64_t offset = dry0 - file0;
    int64_t dryWrong = 0;
    for (int64_t k = file0; k < input.frames() && k + offset < rec.frames(); ++k)
        dryWrong += rec.at(k + offset, 0) != input.samples[size_t(k)];
    EXPECT_EQ(dryWrong, 0) << "samples of the player's sound that are not the file's";

    // Tolerance: the same engine runs the same samples in the same pieces, so only float rounding
    // could differ; 1e-5 (-100 dB full scale) leaves room for that and for nothing else.
    double worst = 0, energy = 0;
    int64_t compared = 0;
    for (int64_t k = 0; k < ref.frames(); ++k) {
        const int64_t r = k + offset + latency;
        if (r < 0) continue;
        if (r >= rec.frames()) break;
        worst = std::max(worst, double(std::fabs(rec.at(r, 1) - ref.at(k))));
        energy += double(ref.at(k)) * ref.at(k);
        ++compared;
    }
    EXPECT_GE(compared, int64_t(rate) * 2) << "too little of the recording overlaps the file";
    EXPECT_GT(energy, 1.0) << "the reference is silent";
    EXPECT_LT(worst, 1e-5) << "largest difference from nimbus-nr over " << compared << " samples";
}

INSTANTIATE_TEST_SUITE_P(RatesAndQuanta, MicOnServer,
                         ::testing::Values(MicCase{48000, 256}, MicCase{48000, 1024}, MicCase{44100, 256},
                                           MicCase{44100, 1024}),
                         [](const auto& info) {
                             return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.quantum);
                         });

TEST(MicSource, LinksTheSourceAgainWhenItComesBack) {
    PrivateServer server(48000, 256);
    if (!server.failure().empty()) GTEST_SKIP() << "no PipeWire daemon: " << server.failure();
    const fs::path& dir = server.dir();
    writeSound(dir / "tone.wav", makeNoisyTone(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 20.0));

    Child mic({NIMBUS_MIC_PATH, "--source", "nimbus-test-player"}, server.env(), dir, "mic", true);
    Child recorder({MIC_TEST_PEER_PATH, "--record", (dir / "rec.wav").string(), "--seconds", "60"}, server.env(),
                   dir, "recorder");
    ASSERT_TRUE(server.waitForPorts({kMicOut, kWet}, 10s));
    ASSERT_TRUE(server.link(kMicOut, kWet));

    auto linkedWithin = [&](bool want) {
        for (int i = 0; i < 100; ++i) {
            const std::string links = server.tool({"pw-link", "-l"});
            const bool linked = links.find(kPlayer) != std::string::npos && links.find(kMicIn) != std::string::npos;
            if (linked == want && (micStatus(mic).find("linked on") != std::string::npos) == want) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto player = std::make_unique<Child>(
            std::vector<std::string>{MIC_TEST_PEER_PATH, "--play", (dir / "tone.wav").string()}, server.env(), dir,
            "player" + std::to_string(round));
        EXPECT_TRUE(linkedWithin(true)) << mic.err();
        player.reset();  // the source disappears
        EXPECT_TRUE(linkedWithin(false)) << mic.err();
        EXPECT_TRUE(mic.alive()) << mic.err();
    }
    EXPECT_TRUE(micStatus(mic).find("running on") != std::string::npos);
    mic.send("quit");
    EXPECT_EQ(mic.wait(5s), 0) << mic.err();
    EXPECT_EQ(server.tool({"pw-link", "-o"}).find("nimbus_nr_mic"), std::string::npos) << "the node stayed behind";
}
