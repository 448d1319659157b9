/*
 * Feeds argument lists to the command-line parser and checks either the resulting options or the
 * error it throws. Every test goes through one helper that builds argv from strings. Accepted
 * input is covered first: each spelling of an option, the defaults, and how plain names are
 * divided into inputs and output. A table of refused command lines then pins the usage exit code
 * and the wording of each message.
 */
#include "tools/CliOptions.h"

#include "tools/CliError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Puts a program name in front, as main would receive it. The pointers refer to the strings in
// args, which live until the parser has returned. No null pointer ends the array, so the parser
// must go by the count.
CliOptions parse(std::vector<std::string> args) {
    std::vector<const char*> argv{"nimbus-nr"};
    for (const auto& a : args) argv.push_back(a.c_str());
    return parseCliOptions(int(argv.size()), argv.data());
}

}  // namespace

TEST(CliOptions, ReadsEveryOption) {
    // Mixes "--name value" with "--name=value" and repeats --set, whose entries must keep their
    // order. Without -o or --in-place, the two plain names become input and output.
    const CliOptions o = parse({"--strength", "80", "--mix=12.5", "--lift", "6", "--bypass", "--listen-removed",
                                "--set", "capDb=30", "--set=lipOn=1", "--model", "m.tar.gz", "--block", "512",
                                "--keep-latency", "--spectrogram", "s.png", "in.wav", "out.flac"});
    EXPECT_FLOAT_EQ(o.strength, 80);
    EXPECT_FLOAT_EQ(o.mixPercent, 12.5f);
    EXPECT_FLOAT_EQ(o.liftDb, 6);
    EXPECT_TRUE(o.bypass);
    EXPECT_TRUE(o.listenRemoved);
    // Must be fatal on a mismatch, since the lines below index into the list.
    ASSERT_EQ(o.settings.size(), 2u);
    EXPECT_EQ(o.settings[0].first, "capDb");
    EXPECT_FLOAT_EQ(o.settings[0].second, 30);
    EXPECT_EQ(o.settings[1].first, "lipOn");
    EXPECT_EQ(o.modelPath, "m.tar.gz");
    EXPECT_EQ(o.block, 512);
    EXPECT_TRUE(o.keepLatency);
    EXPECT_EQ(o.spectrogramPath, "s.png");
    EXPECT_EQ(o.inputs, std::vector<std::string>{"in.wav"});
    EXPECT_EQ(o.output, "out.flac");
}

TEST(CliOptions, DefaultsAreThePluginsDefaults) {
    const CliOptions o = parse({"a.wav", "b.wav"});
    EXPECT_FLOAT_EQ(o.strength, 100);
    EXPECT_FLOAT_EQ(o.mixPercent, 0);
    EXPECT_FLOAT_EQ(o.liftDb, 0);
    EXPECT_FALSE(o.bypass);
    EXPECT_EQ(o.block, 0);
    EXPECT_TRUE(o.modelPath.empty());
}

TEST(CliOptions, SeveralInputsGoToAFolderOrInPlace) {
    // After "--" even a name with a leading dash counts as a file. With -o no plain name is taken
    // as the output, so all three are inputs.
    const CliOptions dir = parse({"-o", "out", "a.wav", "b.flac", "--", "-c.ogg"});
    EXPECT_EQ(dir.outDir, "out");
    EXPECT_EQ(dir.inputs, (std::vector<std::string>{"a.wav", "b.flac", "-c.ogg"}));
    EXPECT_TRUE(dir.output.empty());

    const CliOptions inPlace = parse({"--in-place", "a.wav", "b.wav", "c.wav"});
    EXPECT_TRUE(inPlace.inPlace);
    EXPECT_EQ(inPlace.inputs.size(), 3u);
    // The parser leaves 0 as it is; the program replaces it with a thread count later.
    EXPECT_EQ(inPlace.jobs, 0) << "default: one job per core";
    EXPECT_EQ(parse({"-j", "3", "-o", "out", "a.wav"}).jobs, 3);
    // The highest count accepted; the table of bad arguments has 257 refused.
    EXPECT_EQ(parse({"--jobs=256", "-o", "out", "a.wav"}).jobs, 256);
}

TEST(CliOptions, RejectsBadArgumentsWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is a part of the expected text, so long messages can be cut short. Cases about
    // an option's value also carry valid file names, so that the option is the only thing wrong.
    // "nan" and "inf" are spellings that C's number parsing accepts, yet they must be refused; 4.5
    // must not be cut to 4; and "capdb" shows that setting names are case-sensitive.
    const Case cases[] = {
        {{"--strength", "101", "a.wav", "b.wav"}, "--strength must lie in 0 ... 100"},
        {{"--mix", "-1", "a.wav", "b.wav"}, "--mix must lie in 0 ... 100"},
        {{"--lift", "25", "a.wav", "b.wav"}, "--lift must lie in 0 ... 24"},
        {{"--strength", "loud", "a.wav", "b.wav"}, "--strength needs a number, got 'loud'"},
        {{"--strength", "nan", "a.wav", "b.wav"}, "--strength needs a number"},
        {{"--strength"}, "--strength needs a value"},
        {{"--block", "0", "a.wav", "b.wav"}, "--block needs a whole number"},
        {{"--block", "4.5", "a.wav", "b.wav"}, "--block needs a whole number"},
        {{"--jobs", "0", "-o", "out", "a.wav"}, "--jobs needs a whole number of files in 1 ... 256, got '0'"},
        {{"-j", "257", "-o", "out", "a.wav"}, "-j needs a whole number of files in 1 ... 256"},
        {{"--set", "capDb", "a.wav", "b.wav"}, "--set needs KEY=VALUE"},
        {{"--set", "capdb=30", "a.wav", "b.wav"}, "unknown setting 'capdb' (known: capDb, pfAmount"},
        {{"--set", "listenRemoved=1", "a.wav", "b.wav"}, "unknown setting 'listenRemoved'"},
        {{"--set", "capDb=inf", "a.wav", "b.wav"}, "--set capDb needs a number"},
        {{"--bypass=1", "a.wav", "b.wav"}, "--bypass takes no value"},
        {{"--frobnicate", "a.wav", "b.wav"}, "unknown option '--frobnicate'"},
        {{"a.wav"}, "need an INPUT and an OUTPUT"},
        {{}, "need an INPUT and an OUTPUT"},
        {{"a.wav", "b.wav", "c.wav"}, "several inputs need -o DIR or --in-place"},
        {{"-o", "out"}, "no input file given"},
        {{"--in-place", "-o", "out", "a.wav"}, "--in-place and -o exclude each other"},
        {{"--spectrogram", "s.png", "-o", "out", "a.wav", "b.wav"}, "--spectrogram works with a single input"},
        {{"--model", "", "a.wav", "b.wav"}, "--model needs a path"},
    };
    for (const auto& c : cases) {
        try {
            parse(c.args);
            // Reached only when the parser did not throw. The failure is not fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted: " << testing::PrintToString(c.args);
        } catch (const CliError& e) {
            EXPECT_EQ(e.code(), kExitUsage);
            // The message is searched for its expected part, and both texts are printed when it is
            // not there.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
                << "got: " << e.what() << "\nwanted: " << c.message;
        }
    }
}
