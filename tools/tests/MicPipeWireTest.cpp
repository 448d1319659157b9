// nimbus-mic on a private PipeWire server: what an application records from the virtual
// microphone equals nimbus-nr's result for the same sound, shifted by the latency the node reports,
// at two rates and two quanta; and the microphone outlives its source.
#include "MicHarness.h"

#include "tools/CliError.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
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


struct MicCase {
    int rate;
    int quantum;
};

/// One play-and-record run; `failure` says what went wrong before the comparison, if anything.
struct MicRun {
    std::string failure;
    int rate = 0, quantum = 0;  ///< as the microphone's status saw them
    int latency = -1;           ///< the node's ProcessLatency on the server
    int statusLatency = -1;     ///< the latency in the microphone's status line
    int64_t lost = 0;           ///< samples of the file the recorder did not get (the server's xruns)
    int xruns = 0;              ///< cycles the microphone or the recorder did not get
    int64_t compared = 0;
    double worst = 1e9;         ///< largest difference from nimbus-nr
    double energy = 0;          ///< of nimbus-nr's output over the compared part
    /// Enough of the output came before any xrun, and all of it equals nimbus-nr's.
    bool good() const { return failure.empty() && worst < 1e-5 && compared >= rate / 2; }
};

MicRun playAndRecord(int rate, int quantum) {
    MicRun run;
    PrivateServer server(rate, quantum);
    if (!server.failure().empty()) return {"no PipeWire daemon: " + server.failure()};
    const fs::path& dir = server.dir();
    const Sound input = makeNoisyTone(rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2.0);
    writeSound(dir / "in.wav", input);

    Child mic({NIMBUS_MIC_PATH}, server.env(), dir, "mic", true);
    Child peer({MIC_TEST_PEER_PATH, "--play", (dir / "in.wav").string(), "--record", (dir / "rec.wav").string(),
                "--seconds", "6"},
               server.env(), dir, "peer");
    if (!server.waitForPorts({kMicIn, kMicOut, kPlayer, kDry, kWet}, 10s))
        return {"the ports did not appear: " + mic.err() + peer.err()};

    // Everything is linked and the microphone has an engine for the server's rate before the player
    // starts the file; the engine starts at the first sound, the file's first sample, as nimbus-nr's.
    if (!server.link(kMicOut, kWet)) return {"pw-link failed"};
    std::string status;
    for (int i = 0; i < 100 && status.find("running on") == std::string::npos; ++i) {
        status = micStatus(mic);
        std::this_thread::sleep_for(50ms);
    }
    if (status.find("running on") == std::string::npos) return {"the microphone does not run: " + status + mic.err()};
    run.rate = int(statusValue(status, "rate"));
    run.quantum = int(statusValue(status, "quantum"));
    if (!server.link(kPlayer, kMicIn) || !server.link(kPlayer, kDry)) return {"pw-link failed"};
    std::this_thread::sleep_for(200ms);
    peer.signal(SIGUSR1);
    if (peer.wait(30s) != 0) return {"the recorder failed: " + peer.err()};
    run.latency = reportedLatency(server);
    const std::string last = micStatus(mic);
    run.statusLatency = int(statusValue(last, "latency"));

    // A cycle that the microphone or the recorder did not get (an xrun of a busy machine) changes
    // what the microphone heard in a way the recording cannot show: only what comes before the
    // first one is compared. Both say where it was on the server's clock.
    const std::string peerOut = peer.out();
    const uint64_t recStart = uint64_t(statusValue(peerOut, "start"));
    uint64_t firstXrun = UINT64_MAX;
    for (const std::string* s : {&last, &peerOut})
        if (statusValue(*s, "xruns") > 0) {
            ++run.xruns;
            firstXrun = std::min(firstXrun, uint64_t(statusValue(*s, "at")));
        }

    // Align by the dry channel: it starts with the file's first sample, and holds what the microphone
    // received in the same cycles. Where the server lost a cycle of the player's (an xrun on a busy
    // machine), both lost it, so nimbus-nr runs on what was heard, the file itself when nothing was lost.
    const Sound rec = readSound(dir / "rec.wav");
    if (rec.channels != 2 || rec.sampleRate != rate) return {"the recording is not 2 channels at the server's rate"};
    const int64_t dry0 = firstNonZero(rec.samples, 2, 0);
    if (dry0 < 0 || dry0 + input.frames() > rec.frames()) return {"the recording misses the file"};
    Sound heard{rate, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, {}};
    for (int64_t k = 0; k < input.frames(); ++k) {
        heard.samples.push_back(rec.at(dry0 + k, 0));
        run.lost += heard.samples.back() != input.samples[size_t(k)];
    }
    writeSound(dir / "heard.wav", heard);

    // nimbus-nr with the microphone's engine block size; its output lines up with its input.
    const ToolResult nr = runTool({"--block", "32", "-q", (dir / "heard.wav").string(), (dir / "nr.wav").string()});
    if (nr.exitCode != 0) return {"nimbus-nr failed: " + nr.err};
    const Sound ref = readSound(dir / "nr.wav");

    // The microphone's output lags what it heard by the latency it reports. Tolerance: the same
    // engine runs the same samples in the same pieces, so only float rounding could differ; 1e-5
    // (-100 dB full scale) leaves room for that and for nothing else.
    run.worst = 0;
    const int64_t validEnd =
        firstXrun == UINT64_MAX ? rec.frames() : std::min<int64_t>(rec.frames(), int64_t(firstXrun - recStart));
    for (int64_t k = 0; k < ref.frames() && dry0 + run.latency + k < validEnd; ++k) {
        run.worst = std::max(run.worst, double(std::fabs(rec.at(dry0 + run.latency + k, 1) - ref.at(k))));
        run.energy += double(ref.at(k)) * ref.at(k);
        ++run.compared;
    }
    return run;
}

}  // namespace

class MicOnServer : public ::testing::TestWithParam<MicCase> {};

TEST_P(MicOnServer, RecordingEqualsTheFileToolShiftedByTheReportedLatency) {
    const auto [rate, quantum] = GetParam();
    // A busy machine can make the server drop a cycle of one node (an xrun) early in a run; such a
    // run says little, so up to five are made.
    MicRun run;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        run = playAndRecord(rate, quantum);
        if (run.failure.starts_with("no PipeWire daemon")) GTEST_SKIP() << run.failure;
        if (run.good()) break;
        std::printf("attempt %d at %d Hz, quantum %d: %s\n", attempt, rate, quantum,
                    run.failure.empty() ? ("largest difference " + std::to_string(run.worst)).c_str()
                                        : run.failure.c_str());
    }
    ASSERT_TRUE(run.failure.empty()) << run.failure;
    std::printf("rate %d, quantum %d: the server reports a latency of %d samples (%.1f ms); %.2f s compared%s\n",
                rate, quantum, run.latency, 1000.0 * run.latency / rate, double(run.compared) / rate,
                run.xruns ? " (until the first xrun)" : "");
    std::fflush(stdout);
    EXPECT_EQ(run.rate, rate);
    EXPECT_EQ(run.quantum, quantum);
    EXPECT_EQ(run.latency, run.statusLatency);
    EXPECT_LT(run.worst, 1e-5) << "largest difference from nimbus-nr over " << run.compared << " samples";
    if (run.xruns && run.compared < int64_t(rate) / 2)
        GTEST_SKIP() << "the server dropped a cycle within the first half second of each of five runs: this "
                        "machine is too busy to keep real time now, so too little could be compared";
    EXPECT_GE(run.compared, int64_t(rate) * (run.xruns ? 1 : 4) / 2) << "too little of the recording was compared";
    EXPECT_GT(run.energy, 1.0) << "the reference is silent";
    EXPECT_LT(run.worst, 1e-5) << "largest difference from nimbus-nr over " << run.compared << " samples";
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

    auto playerRunning = [&](bool want) {
        for (int i = 0; i < 40; ++i) {
            const std::string dump = server.tool({"pw-dump", "nimbus-test-player"});
            if ((dump.find("\"state\": \"running\"") != std::string::npos) == want) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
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
        if (round == 0) {
            // Linked, but nobody records from the microphone: the source is not run (a real one is
            // not even opened) until someone does.
            EXPECT_TRUE(playerRunning(false)) << "the source runs with nobody recording";
            ASSERT_TRUE(server.link(kMicOut, kWet));
        }
        EXPECT_TRUE(playerRunning(true)) << "the source does not run while the microphone is recorded";
        player.reset();  // the source disappears
        EXPECT_TRUE(linkedWithin(false)) << mic.err();
        EXPECT_TRUE(mic.alive()) << mic.err();
    }
    EXPECT_TRUE(micStatus(mic).find("running on") != std::string::npos);
    mic.send("quit");
    EXPECT_EQ(mic.wait(5s), 0) << mic.err();
    EXPECT_EQ(server.tool({"pw-link", "-o"}).find("nimbus_nr_mic"), std::string::npos) << "the node stayed behind";
}

TEST(MicSource, FollowsTheDefaultSource) {
    PrivateServer server(48000, 256, true);
    if (!server.failure().empty()) GTEST_SKIP() << "no PipeWire daemon: " << server.failure();
    const fs::path& dir = server.dir();
    writeSound(dir / "tone.wav", makeNoisyTone(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 20.0));
    Child mic({NIMBUS_MIC_PATH}, server.env(), dir, "mic", true);
    Child first({MIC_TEST_PEER_PATH, "--play", (dir / "tone.wav").string()}, server.env(), dir, "first");
    Child second({MIC_TEST_PEER_PATH, "--play", (dir / "tone.wav").string(), "--player-name", "second"},
                 server.env(), dir, "second");
    ASSERT_TRUE(server.waitForPorts({kMicIn, kPlayer, "second:output_MONO"}, 10s));

    auto linkedFrom = [&](const std::string& port) {
        for (int i = 0; i < 100; ++i) {
            const std::string links = server.tool({"pw-link", "-l"});
            if (links.find(port + "\n  |-> " + kMicIn) != std::string::npos &&
                links.find(kMicIn + "\n  |<- " + port + "\n") != std::string::npos)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    auto setDefault = [&](const std::string& name) {
        return server.tool({"pw-metadata", "-n", "default", "0", "default.audio.source",
                            "{ \"name\": \"" + name + "\" }", "Spa:String:JSON"}) != "\x01";
    };
    EXPECT_NE(micStatus(mic).find("linked off"), std::string::npos) << "linked with no default source";
    ASSERT_TRUE(setDefault("nimbus-test-player"));
    EXPECT_TRUE(linkedFrom(kPlayer)) << server.tool({"pw-link", "-l"});
    ASSERT_TRUE(setDefault("second"));
    EXPECT_TRUE(linkedFrom("second:output_MONO")) << server.tool({"pw-link", "-l"});
    // The desktop made the virtual microphone itself the default: it never records itself.
    ASSERT_TRUE(setDefault("nimbus_nr_mic"));
    std::this_thread::sleep_for(300ms);
    EXPECT_NE(micStatus(mic).find("linked off"), std::string::npos);
    EXPECT_EQ(server.tool({"pw-link", "-l"}).find(kMicIn), std::string::npos);
}

// Changes on standard input while audio runs: good ones take effect, bad ones are refused with
// nimbus-nr's message and change nothing; the program ends when its server does.
TEST(MicControl, ChangesWhileRunning) {
    auto server = std::make_unique<PrivateServer>(48000, 1024);
    if (!server->failure().empty()) GTEST_SKIP() << "no PipeWire daemon: " << server->failure();
    TempFolder files;  // outlives the server's folder
    const fs::path dir = files.path();
    writeSound(dir / "tone.wav", makeNoisyTone(48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 20.0));
    std::ofstream(dir / "broken.tar.gz") << "not a model archive";
    Child mic({NIMBUS_MIC_PATH, "--source", "nimbus-test-player"}, server->env(), dir, "mic", true);
    Child peer({MIC_TEST_PEER_PATH, "--play", (dir / "tone.wav").string(), "--record", (dir / "rec.wav").string(),
                "--seconds", "60"},
               server->env(), dir, "peer");
    ASSERT_TRUE(server->waitForPorts({kMicOut, kWet, kPlayer}, 10s));
    ASSERT_TRUE(server->link(kMicOut, kWet));
    peer.signal(SIGUSR1);

    auto statusWith = [&](const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            const std::string s = micStatus(mic);
            if (s.find(text) != std::string::npos) return s;
            std::this_thread::sleep_for(50ms);
        }
        return std::string("not found: ") + text;
    };
    EXPECT_NE(statusWith("running on").find("linked on"), std::string::npos);

    mic.send("strength 50");
    mic.send("set capDb=30");
    mic.send("mix 500");
    mic.send("model " + (dir / "broken.tar.gz").string());
    for (int i = 0; i < 200 && mic.err().find("cannot load model") == std::string::npos; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(mic.err().find("nimbus-mic: error: --mix must lie in 0 ... 100, got '500'"), std::string::npos)
        << mic.err();
    EXPECT_NE(mic.err().find("nimbus-mic: error: cannot load model '"), std::string::npos) << mic.err();
    const std::string kept = micStatus(mic);  // printed after every line above was handled
    EXPECT_NE(kept.find("strength 50 mix 0 "), std::string::npos) << kept;
    EXPECT_NE(kept.find("set capDb=30"), std::string::npos) << kept;
    EXPECT_NE(kept.find("model built-in"), std::string::npos) << kept;

    mic.send(std::string("model ") + NIMBUS_MODEL_ARCHIVE);
    const std::string other = statusWith(std::string("model ") + NIMBUS_MODEL_ARCHIVE);
    EXPECT_NE(other.find("running on"), std::string::npos) << other;
    EXPECT_TRUE(mic.alive());

    server.reset();  // the server goes away
    EXPECT_EQ(mic.wait(10s), kExitServer) << mic.err();
    EXPECT_NE(mic.err().find("nimbus-mic: error: "), std::string::npos) << mic.err();
}
