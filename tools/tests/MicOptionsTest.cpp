// nimbus-mic's options and control lines, and its refusals, which must be nimbus-nr's.
#include "MicHarness.h"

#include "tools/CliError.h"
#include "tools/MicOptions.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The command line mixes "--name value" with "--name=value", so one parse covers both spellings,
// and --bypass stands last as a flag that takes no value.
TEST(MicOptions, ReadsTheEngineOptionsAndTheSource) {
    const char* argv[] = {"nimbus-mic", "--strength", "80", "--mix=12.5", "--lift", "6", "--set", "capDb=30",
                          "--model", "m.tar.gz", "--source", "usb-headset", "--bypass"};
    const MicOptions o = parseMicOptions(int(std::size(argv)), argv);
    EXPECT_FLOAT_EQ(o.strength, 80);
    EXPECT_FLOAT_EQ(o.mixPercent, 12.5f);
    EXPECT_FLOAT_EQ(o.liftDb, 6);
    // An ASSERT, because the next line indexes settings[0] and must not run on an empty list.
    ASSERT_EQ(o.settings.size(), 1u);
    EXPECT_EQ(o.settings[0].first, "capDb");
    EXPECT_EQ(o.modelPath, "m.tar.gz");
    EXPECT_EQ(o.source, "usb-headset");
    EXPECT_TRUE(o.bypass);
}

// One MicOptions passes through all the cases in order, so accepted lines add up while refused
// ones must leave it as it was. The checks after the loop depend on that order: a new accepted row
// can change the final values.
TEST(MicOptions, ControlLinesChangeOneKnobOrNothing) {
    struct Case {
        const char* line;
        MicCommand command;
        // Null selects the branch that compares the returned command; otherwise a CliError is
        // expected and the row's command is not looked at.
        const char* error;  ///< part of the message, or null
    };
    const Case cases[] = {
        {"strength 50", MicCommand::Changed, nullptr},
        {"--mix=20", MicCommand::Changed, nullptr},
        {"  lift 6\r", MicCommand::Changed, nullptr},
        {"set capDb=30", MicCommand::Changed, nullptr},
        {"bypass on", MicCommand::Changed, nullptr},
        {"bypass off", MicCommand::Changed, nullptr},
        {"model", MicCommand::Changed, nullptr},
        {"status", MicCommand::Status, nullptr},
        {"quit", MicCommand::Quit, nullptr},
        {"", MicCommand::None, nullptr},
        {"# a comment", MicCommand::None, nullptr},
        {"mix 200", MicCommand::None, "--mix must lie in 0 ... 100, got '200'"},
        {"strength loud", MicCommand::None, "--strength needs a number, got 'loud'"},
        {"set nope=1", MicCommand::None, "--set: unknown setting 'nope'"},
        {"bypass maybe", MicCommand::None, "--bypass takes on or off"},
        {"volume 3", MicCommand::None, "unknown control 'volume'"},
    };
    MicOptions o;
    // Starts non-empty so that the bare "model" line can be seen to clear it.
    o.modelPath = "m.tar.gz";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const MicOptions before = o;
        if (c.error) {
            try {
                applyMicCommand(c.line, o);
                // Reached only when nothing was thrown; it records the failure and lets the
                // remaining cases run.
                ADD_FAILURE() << "accepted";
            } catch (const CliError& e) {
                EXPECT_EQ(e.code(), kExitUsage);
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
            // Compared with the copy taken before the call: "mix 200" comes after "--mix=20", so
            // mixPercent must still be 20, and "set nope=1" must leave the one capDb entry alone.
            EXPECT_EQ(o.strength, before.strength);
            EXPECT_EQ(o.mixPercent, before.mixPercent);
            EXPECT_EQ(o.settings.size(), before.settings.size());
        } else {
            EXPECT_EQ(applyMicCommand(c.line, o), c.command);
        }
    }
    EXPECT_FLOAT_EQ(o.strength, 50);
    EXPECT_FLOAT_EQ(o.mixPercent, 20);
    EXPECT_FLOAT_EQ(o.liftDb, 6);
    EXPECT_FALSE(o.bypass);
    EXPECT_TRUE(o.modelPath.empty());
    ASSERT_EQ(o.settings.size(), 1u);
}

// Bad options and models end nimbus-mic with the message and exit code nimbus-nr gives for the same
// options, before it looks for the audio server.
TEST(MicOptions, RefusalsAreThoseOfNimbusNr) {
    TempFolder dir;
    // A readable input for nimbus-nr, so that the options are what it has to refuse.
    writeSound(dir / "good.wav", makeNoisyTone(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2));
    std::ofstream(dir / "broken.tar.gz") << "not a model archive";
    const std::vector<std::vector<std::string>> cases = {
        {"--mix", "200"},
        {"--strength", "loud"},
        {"--lift="},
        {"--set", "capDb"},
        {"--set", "nope=1"},
        {"--bypass=1"},
        {"--model", (dir / "none.tar.gz").string()},
        {"--model", (dir / "broken.tar.gz").string()},
    };
    fs::create_directory(dir / "run");  // no server here: nothing may get that far
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        // Only nimbus-nr takes an input and an output file, so they go on a copy and nimbus-mic
        // gets the bare options.
        std::vector<std::string> nrArgs = args;
        nrArgs.push_back((dir / "good.wav").string());
        nrArgs.push_back((dir / "out.wav").string());
        const ToolResult nr = runTool(nrArgs);

        std::vector<std::string> micArgs{NIMBUS_MIC_PATH};
        micArgs.insert(micArgs.end(), args.begin(), args.end());
        Child mic(micArgs, {"XDG_RUNTIME_DIR=" + (dir / "run").string(), "PIPEWIRE_REMOTE=none"}, dir.path(), "mic");
        const int code = mic.wait(30s);

        // Without this, two runs that both accepted the options would pass the comparison of exit
        // codes.
        EXPECT_NE(nr.exitCode, 0);
        EXPECT_EQ(code, nr.exitCode) << mic.err();
        // Compared from "error: " on, because the text before it names the program.
        const std::string nrMessage = nr.err.substr(nr.err.find("error: "));
        // When "error: " is missing, find gives npos; the min turns that into the string's length,
        // so substr yields an empty message and the comparison fails instead of substr throwing.
        const std::string micMessage = mic.err().substr(std::min(mic.err().size(), mic.err().find("error: ")));
        EXPECT_EQ(micMessage, nrMessage);
    }
}

// The same serverless environment as above but with no bad option, so here the run does reach the
// connection and must end with kExitServer.
TEST(MicOptions, WithoutAServerItSaysSo) {
    TempFolder dir;
    Child mic({NIMBUS_MIC_PATH}, {"XDG_RUNTIME_DIR=" + dir.path().string(), "PIPEWIRE_REMOTE=none"}, dir.path(),
              "mic");
    EXPECT_EQ(mic.wait(30s), kExitServer);
    EXPECT_NE(mic.err().find("nimbus-mic: error: cannot connect to the audio server"), std::string::npos)
        << mic.err();
}
