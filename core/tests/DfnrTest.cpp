// The C interface: null arguments, error buffers, creation texts, setters and return codes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/DfnrInternal.h"
#include "core/dfnr.h"
#include "core/tests/ArchiveBuilder.h"
#include "core/tests/FakeNetworks.h"

using namespace dfnr;
using namespace dfnr::test;

namespace {

// Frees the state at the end of the scope, also when a failed ASSERT leaves the test early. Pass
// it by reference: a copy would free the same state twice.
struct Handle {
    DfnrState* p = nullptr;
    ~Handle() { dfnr_free(p); }
};

/// Creates from `path` with fake networks; returns the error text ("" on success).
std::string create_fake(Handle& h, const std::string& path, const std::shared_ptr<FakeScript>& script,
                        float atten_lim_db = 100.0f)
{
    char err[512];
    // The filler makes any write visible, so the test can tell an untouched buffer from one that
    // was set to an empty text.
    std::memset(err, '#', sizeof err);
    // create_state takes the network builder as an argument, which lets these tests run on the
    // fakes; dfnr_create has no such parameter.
    h.p = create_state(path.c_str(), atten_lim_db, err, sizeof err, fake_builder(script));
    if (h.p != nullptr) {
        EXPECT_EQ(err[0], '#');  // untouched on success
        return "";
    }
    return err;
}

// Expects creation to fail and returns the text. The capacity must be at least 1: with 0 nothing
// is written, and the buffer would have no terminator to end the returned string.
std::string create_error(const char* path, size_t capacity = 512)
{
    // One byte more than the callee is told about; it acts as a guard that must still hold the
    // filler afterwards.
    std::vector<char> err(capacity + 1, '#');
    DfnrState* h = dfnr_create(path, 100.0f, err.data(), capacity);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(err[capacity], '#');  // nothing written past the capacity
    return err.data();
}

}  // namespace

TEST(Dfnr, NullHandle)
{
    float in[480] = {}, out[480] = {}, lsnr = 7.0f;
    // With a null handle the getters answer 0, processing returns 1 without touching lsnr, and the
    // setters and dfnr_free do nothing.
    EXPECT_EQ(dfnr_frame_length(nullptr), 0u);
    EXPECT_EQ(dfnr_sample_rate(nullptr), 0u);
    EXPECT_EQ(dfnr_latency_samples(nullptr), 0u);
    EXPECT_EQ(dfnr_process_frame(nullptr, in, out, &lsnr), 1);
    EXPECT_EQ(lsnr, 7.0f);
    dfnr_set_atten_lim(nullptr, 6.0f);
    dfnr_set_post_filter_beta(nullptr, 0.02f);
    dfnr_set_thresholds(nullptr, 0.0f, 1.0f, 2.0f);
    dfnr_free(nullptr);
    EXPECT_STREQ(dfnr_version(), "dfnr 0.1.0 / Sorvanto 0.5.6");
}

TEST(Dfnr, CreationTexts)
{
    EXPECT_EQ(create_error("/no/such/dir/model.tar.gz"), "Could not open model tar file.: No such file or directory");
    // The bytes 0xff and 0xfe can't occur in UTF-8, and the path is refused for that before any
    // attempt to open the file.
    EXPECT_EQ(create_error("models/\xff\xfe.tar.gz"), "model path is not valid UTF-8");
    // A capacity of 12 leaves room for 11 characters and the terminator. A capacity of 1 holds the
    // terminator alone, which gives the empty text below.
    EXPECT_EQ(create_error("/no/such/dir/model.tar.gz", 12), "Could not o");  // cut at a byte count
    EXPECT_EQ(create_error("/no/such/dir/model.tar.gz", 1), "");
    // A missing buffer, or one of capacity 0, only suppresses the text; creation still fails with
    // a null result.
    EXPECT_EQ(dfnr_create("/no/such/dir/model.tar.gz", 100.0f, nullptr, 512), nullptr);
    char one = '#';
    EXPECT_EQ(dfnr_create("/no/such/dir/model.tar.gz", 100.0f, &one, 0), nullptr);
    EXPECT_EQ(one, '#');

    const std::string base = minimal_config();
    // If `from` isn't in the configuration, find returns npos and string::replace throws, so a row
    // can't pass on an unedited configuration.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string c = base;
        return c.replace(c.find(from), from.size(), to);
    };
    // An Error keeps its own text here. An internal failure, such as a missing section or key, is
    // replaced by one general sentence; DfTractTest's CreationErrors checks the detailed texts
    // behind it.
    const struct {
        const char* name;
        Bytes archive;
        std::string message;
    } cases[] = {
        {"plain tar", TarBuilder().file("config.ini", base).finish(),
         "Could not open model tar entry.: not gzip data (invalid gzip header)"},
        {"empty tar", gzip(TarBuilder().finish()), "panic while creating Sorvanto engine"},
        {"missing key", model_archive(with("nb_df = 96\n", "")), "panic while creating Sorvanto engine"},
        {"bad number", model_archive(with("nb_df = 96", "nb_df = -96")),
         "config nb_df: invalid digit in unsigned integer \"-96\""},
        {"deprecated", model_archive(with("sorvanto3", "sorvanto2")),
         "Sorvanto2 models are deprecated. Please use version v0.3.1 for these models."},
        {"bad config", gzip(TarBuilder().file("config.ini", "[df\n").finish()),
         "Could not load config from tar file.: line 1: section header without closing ']'"},
    };
    for (const auto& c : cases) {
        Handle h;
        EXPECT_EQ(create_fake(h, write_temp("case.tar.gz", c.archive), std::make_shared<FakeScript>()), c.message)
            << c.name;
        EXPECT_EQ(h.p, nullptr);
    }
}

TEST(Dfnr, ProcessFrameCodes)
{
    auto script = std::make_shared<FakeScript>();
    Handle h;
    ASSERT_EQ(create_fake(h, write_temp("ok.tar.gz", model_archive()), script), "");
    EXPECT_EQ(dfnr_frame_length(h.p), 480u);
    EXPECT_EQ(dfnr_sample_rate(h.p), 48000u);
    EXPECT_EQ(dfnr_latency_samples(h.p), 1440u);

    std::vector<float> in(480, 0.1f), out(480, 5.0f);
    float lsnr = 99.0f;
    // A null buffer gives code 2 and changes neither the output nor lsnr. Code 3 below is
    // different: the frame was accepted but failed, so the output is overwritten with zeros.
    EXPECT_EQ(dfnr_process_frame(h.p, in.data(), nullptr, &lsnr), 2);
    EXPECT_EQ(dfnr_process_frame(h.p, nullptr, out.data(), &lsnr), 2);
    EXPECT_EQ(lsnr, 99.0f);
    EXPECT_EQ(out[0], 5.0f);

    // The fake encoder reads the script on every run, so the new value takes effect without
    // creating another handle.
    script->lsnr = 12.5f;
    EXPECT_EQ(dfnr_process_frame(h.p, in.data(), out.data(), &lsnr), 0);
    EXPECT_EQ(lsnr, 12.5f);
    // The lsnr pointer is optional, unlike the two sample buffers.
    EXPECT_EQ(dfnr_process_frame(h.p, in.data(), out.data(), nullptr), 0);

    in[9] = INFINITY;  // a failing frame: zeros, code 3, lsnr untouched
    lsnr = 99.0f;
    EXPECT_EQ(dfnr_process_frame(h.p, in.data(), out.data(), &lsnr), 3);
    EXPECT_EQ(out, std::vector<float>(480, 0.0f));
    EXPECT_EQ(lsnr, 99.0f);
    in[9] = 0.1f;  // and the handle stays usable
    EXPECT_EQ(dfnr_process_frame(h.p, in.data(), out.data(), &lsnr), 0);
}

TEST(Dfnr, Setters)
{
    auto script = std::make_shared<FakeScript>();
    Handle h;
    ASSERT_EQ(create_fake(h, write_temp("ok.tar.gz", model_archive()), script, -6.0f), "");
    // Reaches the engine behind the handle, since the C interface has setters for these values but
    // no getters. The reference is valid only as long as `h` lives.
    DfTract& t = *tract_of(h.p);
    // The limit given at creation goes through the same conversion as the setter: the sign is
    // dropped, and 6 dB gives 10^(-6 / 20) = 0.50119.
    EXPECT_NEAR(*t.atten_lim, 0.50119f, 1e-5);
    EXPECT_FALSE(t.post_filter_enabled);  // preset strength, switched off
    EXPECT_FLOAT_EQ(t.post_filter_beta, 0.02f);
    EXPECT_EQ(t.reduce_mask, MaskReduction::Mean);
    EXPECT_EQ(t.min_lsnr_db, -15.0f);
    EXPECT_EQ(t.max_lsnr_erb_db, 35.0f);
    EXPECT_EQ(t.max_lsnr_df_db, 35.0f);

    dfnr_set_atten_lim(h.p, 6.0f);
    EXPECT_NEAR(*t.atten_lim, 0.50119f, 1e-5);
    // The limit set just before must be cleared, not merely replaced by a tiny factor.
    dfnr_set_atten_lim(h.p, -250.0f);
    EXPECT_FALSE(t.atten_lim);
    dfnr_set_atten_lim(h.p, 0.0f);
    EXPECT_EQ(*t.atten_lim, 1.0f);

    // Only a positive, finite strength switches the post-filter on; everything else switches it
    // off and stores 0. The last row shows that it can be switched on again after a refused value.
    const struct {
        float beta;
        bool on;
        float stored;
    } betas[] = {{0.02f, true, 0.02f}, {0.0f, false, 0.0f}, {-1.0f, false, 0.0f}, {NAN, false, 0.0f},
                 {INFINITY, false, 0.0f}, {0.05f, true, 0.05f}};
    for (const auto& b : betas) {
        dfnr_set_post_filter_beta(h.p, b.beta);
        EXPECT_EQ(t.post_filter_enabled, b.on) << b.beta;
        EXPECT_EQ(t.post_filter_beta, b.stored) << b.beta;
    }
    dfnr_set_thresholds(h.p, 40.0f, -3.0f, NAN);  // stored unchanged, without checks
    EXPECT_EQ(t.min_lsnr_db, 40.0f);
    EXPECT_EQ(t.max_lsnr_erb_db, -3.0f);
    EXPECT_TRUE(std::isnan(t.max_lsnr_df_db));
}

TEST(Dfnr, BuiltinArchive)
{
#ifndef NIMBUS_HAVE_RUNTIME
    // The skip macro returns from the test, so the code below is still compiled in such a build
    // but never run.
    GTEST_SKIP() << "built without the streaming runtime";
#endif
    // The cast is needed because a braced list must have one element type, and a bare nullptr next
    // to a string literal has none in common.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        char err[512];
        std::memset(err, '#', sizeof err);
        Handle h;
        h.p = dfnr_create(path, 100.0f, err, sizeof err);
        // ASSERT, not EXPECT, since the calls below would have no engine to ask; the error text is
        // printed as the reason.
        ASSERT_NE(h.p, nullptr) << err;
        EXPECT_EQ(err[0], '#');
        EXPECT_EQ(dfnr_frame_length(h.p), 480u);
        EXPECT_EQ(dfnr_sample_rate(h.p), 48000u);
        EXPECT_EQ(dfnr_latency_samples(h.p), 1440u);
    }
}
