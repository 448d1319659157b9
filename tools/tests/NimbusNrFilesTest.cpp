// nimbus-nr on generated files: lengths, formats, alignment, block-size independence, modes.
#include "ToolHarness.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <regex>

namespace {

// Float samples are stored without rounding. A 16-bit step is 1/32768, about 3e-5, which is
// already more than the 1e-5 tolerance used below.
constexpr int kWavFloat = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Reads the latency from the summary the tool prints. Without a match it returns -1, which the
// caller's check for a value above 0 turns into a failure.
int latencyIn(const std::string& summary) {
    std::smatch m;
    if (!std::regex_search(summary, m, std::regex("latency (\\d+) samples"))) return -1;
    return std::stoi(m[1]);
}

// Looks at channel 0 only. The strict comparison keeps the first of equally loud frames, and a
// sound without frames gives 0.
int64_t loudestFrame(const Sound& s) {
    int64_t best = 0;
    for (int64_t i = 0; i < s.frames(); ++i)
        if (std::fabs(s.at(i)) > std::fabs(s.at(best))) best = i;
    return best;
}

// One generated input. `ext` has to agree with `format`, because the tool chooses the output
// format by the file name.
struct FileCase {
    int rate;
    int channels;
    int format;
    const char* ext;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of FileCase; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.channels << " ch, " << c.ext;
}

// GoogleTest allows only letters, digits and underscores here and needs each name to be unique, as
// in "44100Hz_2ch_flac".
std::string caseName(const testing::TestParamInfo<FileCase>& info) {
    return std::to_string(info.param.rate) + "Hz_" + std::to_string(info.param.channels) + "ch_" + info.param.ext;
}

// Holds no state; it only ties the parameter type to the tests.
class RatesFormatsChannels : public testing::TestWithParam<FileCase> {};

}  // namespace

// Runs the tool with default settings and compares the properties of the file it wrote with those
// of the input, not the sound itself.
TEST_P(RatesFormatsChannels, OutputKeepsLengthRateChannelsAndFormat) {
    const FileCase c = GetParam();
    TempFolder dir;
    const auto in = dir / (std::string("in.") + c.ext);
    const auto out = dir / (std::string("out.") + c.ext);
    const Sound input = makeNoisyTone(c.rate, c.channels, c.format, 0.5);
    writeSound(in, input);

    const ToolResult r = runTool({in.string(), out.string()});
    // A fatal check, since there may be no output to read after a failed run.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
    EXPECT_NE(r.out.find("latency"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed"), std::string::npos) << r.out;

    const Sound output = readSound(out);
    // Equal lengths mean that the engine's delay was cut off at the start and its tail was still
    // written at the end.
    EXPECT_EQ(output.frames(), input.frames());
    EXPECT_EQ(output.sampleRate, c.rate);
    EXPECT_EQ(output.channels, c.channels);
    EXPECT_EQ(output.format, c.format);
    // Each output channel must carry the same signal. makeNoisyTone draws separate noise for each
    // channel, so an input passed through channel by channel would fail here. With one channel the
    // inner loop does not run.
    for (int64_t i = 0; i < output.frames(); ++i)
        for (int ch = 1; ch < output.channels; ++ch)
            ASSERT_EQ(output.at(i, ch), output.at(i, 0)) << "frame " << i << " channel " << ch;
    // The exact list also shows that no temporary file stays beside the output.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{in.filename().string(), out.filename().string()}));
}

INSTANTIATE_TEST_SUITE_P(
    NimbusNr, RatesFormatsChannels,
    testing::ValuesIn([] {
        // Four rates, two channel counts and three formats give 24 cases. The lambda builds them
        // in place, as ValuesIn copies the values from the container it is given.
        std::vector<FileCase> cases;
        const std::pair<int, const char*> formats[] = {{SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav"},
                                                       {SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac"},
                                                       {SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg"}};
        for (int rate : {16000, 44100, 48000, 96000})
            for (int channels : {1, 2})
                for (const auto& [format, ext] : formats) cases.push_back({rate, channels, format, ext});
        return cases;
    }()),
    caseName);

// In bypass the engine passes its input through, so an impulse must come out at its own sample,
// or `latency` samples later with --keep-latency.
TEST(NimbusNr, ImpulseStaysAtItsSample) {
    // The rates cover both sides of 48 kHz, so the delay has to be right in samples of the file's
    // own rate.
    for (int rate : {16000, 44100, 48000, 96000}) {
        SCOPED_TRACE(rate);
        TempFolder dir;
        Sound input{rate, 1, kWavFloat, std::vector<float>(size_t(rate) / 2, 0.0f)};
        // The extra 7 keeps the impulse off a multiple of 480: at 48000 Hz it sits at 9607, not at
        // 9600, so an error of a few samples cannot hide behind a frame border.
        const int64_t at = rate / 5 + 7;
        input.samples[size_t(at)] = 0.5f;
        writeSound(dir / "in.wav", input);

        const ToolResult trimmed = runTool({"--bypass", (dir / "in.wav").string(), (dir / "out.wav").string()});
        ASSERT_EQ(trimmed.exitCode, 0) << trimmed.err;
        const Sound out = readSound(dir / "out.wav");
        ASSERT_EQ(out.frames(), input.frames());
        // Checks the position of the peak and not its height, which conversion between rates may
        // change.
        EXPECT_EQ(loudestFrame(out), at);

        const ToolResult kept =
            runTool({"--bypass", "--keep-latency", (dir / "in.wav").string(), (dir / "kept.wav").string()});
        ASSERT_EQ(kept.exitCode, 0) << kept.err;
        EXPECT_NE(kept.out.find("kept"), std::string::npos) << kept.out;
        // The figure comes from the tool's own report, so the two checks below also hold that
        // report to what is in the file.
        const int latency = latencyIn(kept.out);
        ASSERT_GT(latency, 0) << kept.out;
        const Sound delayed = readSound(dir / "kept.wav");
        // Nothing is cut in this mode: the delay stays at the front and the file grows by the same
        // number of frames.
        EXPECT_EQ(delayed.frames(), input.frames() + latency);
        EXPECT_EQ(loudestFrame(delayed), loudestFrame(out) + latency);
    }
}

// At 48 kHz, bypass is the average of the channels, sample for sample, once the mix has settled.
TEST(NimbusNr, BypassOutputsTheChannelAverage) {
    TempFolder dir;
    Sound input = makeNoisyTone(48000, 2, kWavFloat, 0.6);
    // Halves the second channel, at the odd positions of the interleaved data. The average then
    // differs from either channel: a tone of 0.4 and 0.2 must come out as 0.3.
    for (int64_t i = 0; i < input.frames(); ++i) input.samples[size_t(2 * i + 1)] *= 0.5f;
    writeSound(dir / "in.wav", input);
    const ToolResult r = runTool({"--bypass", (dir / "in.wav").string(), (dir / "out.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Sound out = readSound(dir / "out.wav");
    ASSERT_EQ(out.frames(), input.frames());
    // Starts at frame 4800, which is 100 ms, to leave out the fade of the mix. Reading channel 1
    // of the output shows that the second channel gets the average too.
    for (int64_t i = 4800; i < out.frames(); ++i)
        ASSERT_NEAR(out.at(i, 1), 0.5f * (input.at(i, 0) + input.at(i, 1)), 1e-5f) << "frame " << i;
}

TEST(NimbusNr, OutputDoesNotDependOnTheBlockSize) {
    // 441 and 480 samples are 10 ms at these two rates, so each rate meets blocks that fit such a
    // frame and blocks that do not.
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        TempFolder dir;
        writeSound(dir / "in.wav", makeNoisyTone(rate, 1, kWavFloat, 0.8));
        Sound reference;
        // The sizes go from single samples to 4096. The first one, 480, only supplies the
        // reference for the others.
        for (const char* block : {"480", "1", "128", "441", "512", "4096"}) {
            const auto out = dir / (std::string("out") + block + ".wav");
            const ToolResult r = runTool({"--block", block, (dir / "in.wav").string(), out.string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const Sound s = readSound(out);
            // Only the first run finds the reference empty; it stores its result and has nothing
            // to compare.
            if (reference.samples.empty()) {
                reference = s;
                continue;
            }
            ASSERT_EQ(s.frames(), reference.frames()) << "block " << block;
            // Exact equality is meant: the float output has no rounding step that could hide a
            // small difference between block sizes.
            for (int64_t i = 0; i < s.frames(); ++i)
                ASSERT_EQ(s.at(i), reference.at(i)) << "block " << block << " frame " << i;
        }
    }
}

// The expected result comes from a normal run on a third copy of the same input, so in-place mode
// is measured against the two-path mode.
TEST(NimbusNr, InPlaceReplacesTheInputWithTheCompleteResult) {
    TempFolder dir;
    const Sound input = makeNoisyTone(48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.4);
    writeSound(dir / "a.flac", input);
    writeSound(dir / "b.flac", input);
    writeSound(dir / "expected.flac", input);
    ASSERT_EQ(runTool({(dir / "expected.flac").string(), (dir / "expected-out.flac").string()}).exitCode, 0);

    const ToolResult r = runTool({"--in-place", (dir / "a.flac").string(), (dir / "b.flac").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string expected = fileBytes(dir / "expected-out.flac");
    // Decoded samples are compared, so this does not rest on how the FLAC file is laid out.
    EXPECT_EQ(readSound(dir / "a.flac").samples, readSound(dir / "expected-out.flac").samples);
    EXPECT_EQ(readSound(dir / "b.flac").samples, readSound(dir / "expected-out.flac").samples);
    // Also shows that no helper file is left. "expected-out.flac" comes first because "-" sorts
    // before ".".
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.flac", "b.flac", "expected-out.flac", "expected.flac"}));
}

// The bad file stands between two good ones, so the output of two.ogg proves that the run went on
// after the error.
TEST(NimbusNr, FolderModeKeepsNamesAndGoesOnAfterABadFile) {
    TempFolder dir;
    writeSound(dir / "one.wav", makeNoisyTone(44100, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0.3));
    writeSound(dir / "two.ogg", makeNoisyTone(48000, 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.3));
    // Not created here; the tool has to make the folder itself.
    const auto out = dir / "out";

    const ToolResult r = runTool({"-o", out.string(), (dir / "one.wav").string(), (dir / "missing.wav").string(),
                                  (dir / "two.ogg").string()});
    // The exit code still reports the bad input, although the other two files succeeded.
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("missing.wav"), std::string::npos) << r.err;
    const Sound one = readSound(out / "one.wav");
    EXPECT_EQ(one.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(one.sampleRate, 44100);
    const Sound two = readSound(out / "two.ogg");
    EXPECT_EQ(two.channels, 2);
    // The same cut to an integer as in makeNoisyTone, so both sides round alike.
    EXPECT_EQ(two.frames(), int64_t(0.3 * 48000));
}

// Each file runs on one thread with an engine of its own, so the number of jobs changes nothing in
// the results; a bad file among them fails alone.
TEST(NimbusNr, ParallelJobsWriteTheSameFilesAsOneJob) {
    TempFolder dir;
    const FileCase files[] = {{48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav"},
                              {44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "flac"},
                              {16000, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "ogg"},
                              {96000, 2, kWavFloat, "wav"},
                              {48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "flac"}};
    std::vector<std::string> inputs, names;
    // The index keeps names apart where extensions repeat, as with in0.wav and in3.wav. Lengths
    // grow from 0.3 to 0.7 s, so the jobs are of unequal size.
    for (size_t i = 0; i < std::size(files); ++i) {
        const FileCase& c = files[i];
        names.push_back("in" + std::to_string(i) + "." + c.ext);
        inputs.push_back((dir / names.back()).string());
        writeSound(inputs.back(), makeNoisyTone(c.rate, c.channels, c.format, 0.3 + 0.1 * double(i)));
    }
    // Goes in between in1.flac and in2.ogg. `names` is left alone, so the loop at the end does not
    // look for an output of this file.
    inputs.insert(inputs.begin() + 2, (dir / "missing.wav").string());

    // The two commands differ only in the job count and the folder; they also cover both spellings
    // of the option.
    std::vector<std::string> oneJob = {"-j", "1", "-o", (dir / "one").string()};
    std::vector<std::string> threeJobs = {"--jobs", "3", "-o", (dir / "three").string()};
    oneJob.insert(oneJob.end(), inputs.begin(), inputs.end());
    threeJobs.insert(threeJobs.end(), inputs.begin(), inputs.end());
    const ToolResult one = runTool(oneJob);
    const ToolResult three = runTool(threeJobs);
    EXPECT_EQ(one.exitCode, 3) << one.err;
    EXPECT_EQ(three.exitCode, 3) << three.err;
    EXPECT_NE(three.err.find("missing.wav"), std::string::npos) << three.err;

    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const Sound expected = readSound(dir / "one" / name);
        // Two empty sounds would compare as equal, so the reference must hold samples first.
        ASSERT_FALSE(expected.samples.empty());
        const Sound got = readSound(dir / "three" / name);
        EXPECT_EQ(got.format, expected.format);
        // Compared inside EXPECT_TRUE to keep the sample values out of a failure message.
        EXPECT_TRUE(got.samples == expected.samples) << "the samples differ";
        // Ogg streams carry a random serial number and float WAV files the time of writing (in
        // their PEAK chunk); the other files must match byte for byte.
        if (!name.ends_with(".ogg") && (got.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT)
            EXPECT_TRUE(fileBytes(dir / "three" / name) == fileBytes(dir / "one" / name)) << "the bytes differ";
        EXPECT_NE(three.out.find(name + ": "), std::string::npos) << "a summary line per file:\n" << three.out;
    }
}

TEST(NimbusNr, OutputFormatFollowsTheOutputName) {
    TempFolder dir;
    writeSound(dir / "in.wav", makeNoisyTone(48000, 1, kWavFloat, 0.3));
    // The input is float WAV. FLAC stores integers only, so 24-bit PCM is expected there, while
    // "o.WAV" keeps float and shows that the case of the extension does not matter.
    const std::pair<const char*, int> cases[] = {{"o.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
                                                 {"o.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                                                 {"o.WAV", kWavFloat}};
    for (const auto& [name, format] : cases) {
        ASSERT_EQ(runTool({(dir / "in.wav").string(), (dir / name).string()}).exitCode, 0) << name;
        EXPECT_EQ(readSound(dir / name).format, format) << name;
    }
}

TEST(NimbusNr, SpectrogramIsAPngOfBothSignals) {
    TempFolder dir;
    writeSound(dir / "in.wav", makeNoisyTone(16000, 1, kWavFloat, 1.0));
    const ToolResult r = runTool({"--spectrogram", (dir / "s.png").string(), (dir / "in.wav").string(),
                                  (dir / "out.wav").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string png = fileBytes(dir / "s.png");
    // The height below is read from bytes 20 to 23, so the file must be longer than that.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // PNG stores its numbers with the high byte first: 764 is 00 00 02 FC. The cast to uint8_t
    // comes first because a signed char would turn FC into a negative number and spoil the upper
    // bits. The width starts at byte 16, after the 8-byte signature and the length and type of the
    // first chunk; the height follows at 20.
    auto be32 = [&](size_t at) {
        return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
               (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
    };
    // 1 s at 16 kHz is 63 columns, one per 256 samples, drawn 600 pixels wide (the narrowest plot)
    // between the frequency labels (64) and the colour scale (100); two panels of 256 rows with
    // their labels, the time axis below.
    EXPECT_EQ(be32(16), 764u);
    EXPECT_EQ(be32(20), 630u);
}

// The host parameters and the advanced settings given on the command line reach the engine.
TEST(NimbusNr, KnobsAndSettingsReachTheEngine) {
    TempFolder dir;
    Sound loud{48000, 1, kWavFloat, std::vector<float>(24000)};
    // A step of 0.05 radians puts some sample within 0.025 of a crest, so the sampled peak is at
    // least 0.9 * 0.9997, above the 0.89 asked for below.
    for (size_t i = 0; i < loud.samples.size(); ++i) loud.samples[i] = 0.9f * float(std::sin(0.05 * double(i)));
    writeSound(dir / "loud.wav", loud);
    writeSound(dir / "noisy.wav", makeNoisyTone(48000, 1, kWavFloat, 0.5));
    auto peak = [](const Sound& s) {
        float p = 0.0f;
        for (float v : s.samples) p = std::max(p, std::fabs(v));
        return p;
    };

    // The limiter's ceiling: -12 dBFS holds the 0.9 sine down; the default (-0.2 dBFS) lets it pass.
    ASSERT_EQ(runTool({"--bypass", "--set", "ceilingDb=-12", (dir / "loud.wav").string(), (dir / "low.wav").string()})
                  .exitCode, 0);
    // -12 dB is a factor of about 0.2512; the 1.001 leaves a tenth of a percent for rounding.
    EXPECT_LE(peak(readSound(dir / "low.wav")), std::pow(10.0f, -12.0f / 20.0f) * 1.001f);
    ASSERT_EQ(runTool({"--bypass", (dir / "loud.wav").string(), (dir / "full.wav").string()}).exitCode, 0);
    // The default ceiling of -0.2 dB is about 0.977, above the sine's 0.9, so the peak must
    // survive.
    EXPECT_GT(peak(readSound(dir / "full.wav")), 0.89f);

    // Mixing back all of the unprocessed signal gives the input, once the 50 ms mix fade has settled.
    ASSERT_EQ(runTool({"--mix", "100", (dir / "noisy.wav").string(), (dir / "dry.wav").string()}).exitCode, 0);
    const Sound in = readSound(dir / "noisy.wav"), dry = readSound(dir / "dry.wav");
    for (int64_t i = 9600; i < in.frames(); ++i) ASSERT_NEAR(dry.at(i), in.at(i), 1e-4f) << "frame " << i;
}
