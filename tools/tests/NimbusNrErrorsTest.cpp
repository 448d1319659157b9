// nimbus-nr's refusals: each bad input, model or output gets its message and exit code, and
// nothing the user had is touched.
#include "ToolHarness.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>

namespace {

// One row of the table below: what to run and how the run must fail.
struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  ///< "@" stands for the test folder
    int exitCode;
    const char* message;
};

// Only a leading "@" is replaced, so "@/nope.wav" becomes a path in the folder and a lone "@" the
// folder itself, while "--model" or "200" pass through as they are.
std::vector<std::string> inFolder(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& a : args) out.push_back(a.starts_with("@") ? dir.string() + a.substr(1) : a);
    return out;
}

}  // namespace

// Every case runs against the same set of files, built afresh, and is then checked for its exit
// code, its message and an untouched folder.
TEST(NimbusNrErrors, EachFailureHasItsMessageAndExitCode) {
    // The exit codes fall into groups: 2 for a request that is refused as such, 3 for an input, 4
    // for the model and 5 for an output that cannot be written. A message is matched as a part of
    // stderr, so some rows stop at the quote before a path that changes with each run.
    const ErrorCase cases[] = {
        {"missing input", {"@/nope.wav", "@/out.wav"}, 3, "cannot read '"},
        {"not audio", {"@/text.wav", "@/out.wav"}, 3, "WAV, FLAC and Ogg are supported"},
        {"empty", {"@/empty.wav", "@/out.wav"}, 3, "it holds no audio"},
        {"aiff", {"@/good.aiff", "@/out.wav"}, 3, "WAV, FLAC and Ogg are supported"},
        {"input is a folder", {"@/folder", "@/out.wav"}, 3, "it is a folder"},
        {"rate too low", {"@/slow.wav", "@/out.wav"}, 3, "sample rate 4000 Hz is outside"},
        {"missing model", {"--model", "@/none.tar.gz", "@/good.wav", "@/out.wav"}, 4, "model '"},
        {"output folder is a file", {"@/good.wav", "@/text.wav/out.wav"}, 5, "cannot write '"},
        {"output folder missing", {"@/good.wav", "@/no/such/out.wav"}, 5, "cannot write '"},
        {"output dir is a file", {"-o", "@/text.wav", "@/good.wav"}, 5, "cannot write into '"},
        {"unsupported output", {"@/good.wav", "@/out.mp3"}, 2, "use a .wav, .flac or .ogg name"},
        {"output is the input", {"@/good.wav", "@/good.wav"}, 2, "refusing to overwrite the input"},
        {"output is the input by another path", {"@/good.wav", "@/folder/../good.wav"}, 2, "refusing to overwrite"},
        {"folder mode onto the input", {"-o", "@", "@/good.wav"}, 2, "refusing to overwrite"},
        {"same names in folder mode", {"-o", "@/out", "@/good.wav", "@/folder/good.wav"}, 2, "two inputs are named"},
        {"one file twice in place", {"--in-place", "@/good.wav", "@/folder/../good.wav"}, 2, "names a file given before"},
        {"bad option", {"--mix", "200", "@/good.wav", "@/out.wav"}, 2, "--mix must lie in 0 ... 100"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        writeSound(dir / "good.wav", makeNoisyTone(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2));
        // A sound AIFF file that libsndfile can write and read, so the refusal must come from the
        // format and not from damaged content.
        writeSound(dir / "good.aiff", makeNoisyTone(48000, 1, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.2));
        writeSound(dir / "slow.wav", makeNoisyTone(4000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2));
        // A valid WAV header with no frames behind it, which takes another path than text.wav,
        // where there is no header at all.
        writeSound(dir / "empty.wav", Sound{48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}});
        std::ofstream(dir / "text.wav") << "this is not a sound file\n";
        // The folder serves as an input that is no file, as a detour in "folder/../good.wav" and
        // as the home of a second good.wav.
        std::filesystem::create_directory(dir / "folder");
        writeSound(dir / "folder" / "good.wav", makeNoisyTone(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2));
        const std::vector<std::string> before = dir.list();
        // The list holds names only, so an overwritten good.wav would not show there; its bytes
        // are compared as well.
        const std::string goodBytes = fileBytes(dir / "good.wav");

        const ToolResult r = runTool(inFolder(c.args, dir.path()));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find("nimbus-nr: error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;

        std::vector<std::string> after = dir.list();
        std::erase(after, "out");  // folder mode creates its folder before looking at the inputs
        EXPECT_EQ(after, before) << "a file was left behind or removed";
        EXPECT_EQ(fileBytes(dir / "good.wav"), goodBytes);
    }
}

// The first run uses a working archive on the same input, so the failure after it can only come
// from the broken one.
TEST(NimbusNrErrors, BrokenModelIsReportedNotReplaced) {
    TempFolder dir;
    writeSound(dir / "good.wav", makeNoisyTone(48000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2));
    const ToolResult good = runTool({"--model", NIMBUS_MODEL_ARCHIVE, (dir / "good.wav").string(),
                                     (dir / "fine.wav").string()});
    EXPECT_EQ(good.exitCode, 0) << good.err;

    // The file exists, unlike the one in the "missing model" row, so this reaches the loading of
    // the archive.
    std::ofstream(dir / "broken.tar.gz") << "not a model archive";
    const ToolResult r = runTool({"--model", (dir / "broken.tar.gz").string(), (dir / "good.wav").string(),
                                  (dir / "out.wav").string()});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("cannot load model '"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));

    // A batch on several threads stops at the model too: one message, no result.
    writeSound(dir / "more.wav", makeNoisyTone(44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.2));
    const ToolResult batch = runTool({"--model", (dir / "broken.tar.gz").string(), "-j", "2", "-o",
                                      (dir / "out").string(), (dir / "good.wav").string(), (dir / "more.wav").string()});
    EXPECT_EQ(batch.exitCode, 4);
    // The first and the last match share one position when the message appears once; a second copy
    // from another thread would move the last one on.
    EXPECT_EQ(batch.err.find("cannot load model '"), batch.err.rfind("cannot load model '")) << batch.err;
    // is_empty throws if the folder does not exist, so this also needs the output folder to have
    // been created.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

// Both texts are looked for on stdout, where the failing runs above must print nothing.
TEST(NimbusNrErrors, HelpAndVersionSucceed) {
    const ToolResult help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: nimbus-nr"), std::string::npos);
    EXPECT_NE(help.out.find("capDb"), std::string::npos);
    const ToolResult version = runTool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("nimbus-nr 0.7.0"), std::string::npos);
}
