// Unpacking model archives: member matching, and every failure text the reader produces.
#include <gtest/gtest.h>

#include "core/BuiltinArchive.h"
#include "core/Error.h"
#include "core/GzipReader.h"
#include "core/ModelArchive.h"
#include "core/tests/ArchiveBuilder.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace dfnr;
using namespace dfnr::test;

// The largest single allocation while `watching` is set: what a hostile archive makes the reader reserve.
namespace {
// Gate for the recording in allocate(). It is open just around the call being measured, so
// allocations by gtest and by the fixtures leave `largest` alone. Both atomics are
// constant-initialised, which matters because static constructors allocate before main.
std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

// Common to the throwing and the nothrow forms below, so an allocation counts whichever form the
// reader uses. It returns null on failure and leaves the reaction to the caller.
void* allocate(std::size_t n)
{
    if (watching.load(std::memory_order_relaxed) && n > largest.load(std::memory_order_relaxed))
        largest.store(n, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing form would mistake for exhausted memory, so a
    // zero-byte request asks for one byte.
    return std::malloc(n ? n : 1);
}
}  // namespace

// Replaces the global operator for the whole test program, library code linked into it included.
// The standard demands an exception here instead of a null result.
void* operator new(std::size_t n)
{
    if (void* p = allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
// The nothrow forms too: a partial set mixes our malloc/free with a sanitizer's own operator new.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
// The memory comes from malloc in allocate(), so each replaced delete has to hand it to free.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms drop the size, since free finds the block from its pointer.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

ModelArchive unpack(const Bytes& b) { return ModelArchive::from_bytes(b.data(), b.size()); }

// Turns the outcome of unpacking into one string that a table can compare. The "internal: " prefix
// keeps InternalFailure apart from Error when their texts are alike; another exception type passes
// through and fails the test.
std::string error_of(const Bytes& b)
{
    try {
        unpack(b);
    } catch (const Error& e) {
        return e.what();
    } catch (const InternalFailure& e) {
        return std::string("internal: ") + e.what();
    }
    return "no error";
}

std::string text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace

TEST(ModelArchive, FindsMembersAtAnyDepth)
{
    // The last folder has 126 characters, more than the 100 bytes of a tar header's name field, so
    // its path cannot fit in that field alone. The "./a/./" case checks that dot components do not
    // disturb the match.
    for (const std::string& folder : std::vector<std::string>{"", "m/", "some/folder/", "./a/./", "deep/" + std::string(120, 'x') + "/"}) {
        const ModelArchive a = unpack(model_archive(minimal_config(), folder));
        EXPECT_EQ(text(a.enc), "ENC") << folder;
        EXPECT_EQ(text(a.erb_dec), "ERB") << folder;
        EXPECT_EQ(text(a.df_dec), "DF") << folder;
        // ASSERT instead of EXPECT, because the next line dereferences the section.
        ASSERT_NE(a.config.section("df"), nullptr) << folder;
        EXPECT_EQ(*a.config.section("df")->get("nb_erb"), "32");
    }
}

TEST(ModelArchive, SkipsEverythingElse)
{
    // Near misses around one real member: a longer name with the same ending, another case, an
    // extra extension, a folder entry, and type '2', a symbolic link. The content "no" would show
    // up in `enc` if a wrong file were taken.
    const Bytes b = gzip(TarBuilder()
                             .file("x/myenc.onnx", "no")
                             .file("x/ENC.ONNX", "no")
                             .file("x/enc.onnx.bak", "no")
                             .file("x/readme.txt", "hello")
                             .folder("x/df_dec.onnx/..")
                             .file("x/link", "", '2')
                             .file("x/enc.onnx", "yes")
                             .file("x/config.ini", "[df]\n")
                             .finish());
    const ModelArchive a = unpack(b);
    EXPECT_EQ(text(a.enc), "yes");
    // A missing network is no error at this level; its vector just stays empty.
    EXPECT_TRUE(a.erb_dec.empty());
    EXPECT_TRUE(a.df_dec.empty());
    EXPECT_NE(a.config.section("df"), nullptr);
}

TEST(ModelArchive, EmptyArchivesGiveAnEmptyModel)
{
    // Three ways to hold no member: a finished tar without files, a gzip stream that inflates to
    // nothing, and a single zero block where a tar normally ends with two.
    for (const Bytes& b : {gzip(TarBuilder().finish()), gzip(Bytes()), gzip(Bytes(512, 0))}) {
        const ModelArchive a = unpack(b);
        EXPECT_TRUE(a.config.empty());
        EXPECT_TRUE(a.enc.empty());
    }
}

TEST(ModelArchive, ReadsTheTrainingExport)
{
    const ModelArchive a = ModelArchive::from_file(NIMBUS_PIPELINE_FIXTURES "/model.tar.gz");
    // These are floors that tell a real network from an empty or stub member, so a new export of
    // another size still passes.
    EXPECT_GT(a.enc.size(), 1000u);
    EXPECT_GT(a.erb_dec.size(), 1000u);
    EXPECT_GT(a.df_dec.size(), 1000u);
    EXPECT_EQ(*a.config.section("train")->get("model"), "sorvanto3");
}

TEST(ModelArchive, ReportsEachFailure)
{
    // Noise hardly compresses, so the gzip data stays about as long as the content. That is what
    // puts the cut at half the file inside the first member.
    std::string incompressible(3000, '\0');
    unsigned seed = 1;
    for (char& c : incompressible) {
        // A linear congruential step with unsigned wrap-around gives the same bytes on every run.
        // The top byte is used because the low bits of such a sequence repeat quickly. The first
        // step gives 1015568748, whose top byte is 60.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    // The first header takes 512 bytes and the 3000 content bytes are padded to 3072, so the
    // second header starts at 3584. The cut at 3600 in the table falls 16 bytes into it.
    const Bytes good_tar = TarBuilder().file("m/enc.onnx", incompressible).file("m/config.ini", "[df]\n").finish();
    const Bytes good = gzip(good_tar);

    Bytes bad_checksum_tar = good_tar;
    // Turns the first letter of the name from 'm' into 'M'. The byte sum of the header drops by 32
    // while the stored checksum keeps its old value.
    bad_checksum_tar[0] ^= 0x20;
    Bytes cut_in_member(good.begin(), good.begin() + good.size() / 2);  // inside the network's content
    // A gzip file ends with a 4-byte CRC-32 and a 4-byte length. This removes the length and
    // leaves the compressed data whole.
    Bytes cut_at_trailer(good.begin(), good.end() - 4);
    Bytes bad_crc = good;
    // Six bytes from the end is the third byte of the CRC, so the data inflates normally and only
    // the final comparison fails.
    bad_crc[bad_crc.size() - 6] ^= 0xff;
    Bytes corrupt = good;
    // A gzip header without optional fields is 10 bytes long, so these bytes belong to the
    // compressed stream and not to the header.
    for (size_t i = 12; i < 24; ++i)
        corrupt[i] ^= 0x5a;
    TarBuilder huge;
    huge.file("m/enc.onnx", "");
    Bytes huge_tar = huge.finish();
    // The size field sits at offset 124 and is 12 bytes wide: 11 octal digits and a terminator.
    // 100 MB is written as 00620000000.
    std::snprintf(reinterpret_cast<char*>(huge_tar.data() + 124), 12, "%011llo", 100ull << 20);
    {
        unsigned sum = 0;
        // The tar checksum is taken with its own field read as eight spaces, so the field must be
        // blanked before the summing.
        std::memset(huge_tar.data() + 148, ' ', 8);
        for (size_t i = 0; i < 512; ++i)
            sum += huge_tar[i];
        // Six digits and a terminator fill seven bytes, and the eighth keeps its space. The sum
        // cannot exceed 512 * 255 = 130560, which is 377000 in octal, so six digits are enough.
        std::snprintf(reinterpret_cast<char*>(huge_tar.data() + 148), 8, "%06o", sum);
    }

    // The prefix of a message names the stage that failed. Damage met while moving to the next
    // entry carries the tar entry text, whereas a cut inside a network's content surfaces from
    // reading the member and has no prefix.
    const struct {
        const char* name;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"plain tar", good_tar, "Could not open model tar entry.: not gzip data (invalid gzip header)"},
        {"empty file", Bytes(), "Could not open model tar entry.: not gzip data (invalid gzip header)"},
        {"damaged header", gzip(bad_checksum_tar), "Could not open model tar entry.: tar header checksum mismatch"},
        {"truncated in a network", cut_in_member, "unexpected end of gzip data (truncated file)"},
        {"truncated trailer", cut_at_trailer, "Could not open model tar entry.: unexpected end of gzip data (truncated file)"},
        {"bad checksum", bad_crc, "Could not open model tar entry.: corrupt gzip data (incorrect data check)"},
        {"tar cut inside a header", gzip(Bytes(good_tar.begin(), good_tar.begin() + 3600)),
         "Could not open model tar entry.: tar archive is truncated"},
        {"config not UTF-8", gzip(TarBuilder().file("config.ini", "[df]\nx = \xff\n").finish()),
         "Could not load config from tar file.: stream did not contain valid UTF-8"},
        {"config not INI", gzip(TarBuilder().file("config.ini", "[df]\nnonsense\n").finish()),
         "Could not load config from tar file.: line 2: expected 'key = value'"},
        {"two encoders", gzip(TarBuilder().file("a/enc.onnx", "1").file("b/enc.onnx", "2").finish()),
         "Model tar file holds more than one enc.onnx."},
        {"member too large", gzip(huge_tar),
         "archive member of 104857600 bytes exceeds the limit of 67108864 bytes"},
        {"path not UTF-8", gzip(TarBuilder().file("m/\xc3\x28.txt", "x").finish()),
         "internal: model archive entry path is not valid UTF-8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.bytes), c.message) << c.name;
    // Which decoding error the scrambled bytes trigger depends on zlib, so only the start of the
    // message is fixed.
    EXPECT_NE(error_of(corrupt).find("Could not open model tar entry.: corrupt gzip data"), std::string::npos)
        << error_of(corrupt);
}

TEST(ModelArchive, FileErrorsCarryTheSystemMessage)
{
    try {
        ModelArchive::from_file(::testing::TempDir() + "no-such-model.tar.gz");
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Could not open model tar file.: No such file or directory");
    }
    try {
        // On Linux a directory can be opened for reading and fails at the first read, so this
        // covers an error that may come later than the open.
        ModelArchive::from_file(::testing::TempDir());
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Could not open model tar file.: Is a directory");
    }
    const std::string path = write_temp("model.tar.gz", model_archive());
    EXPECT_EQ(text(ModelArchive::from_file(path).df_dec), "DF");
}

// ctest runs every test in its own process, several at once: two tests writing "ok.tar.gz" must
// not share a file.
TEST(ModelArchive, EveryTemporaryArchiveIsAFileOfItsOwn)
{
    const std::string a = write_temp("ok.tar.gz", Bytes{'a'});
    const std::string b = write_temp("ok.tar.gz", Bytes{'b'});
    EXPECT_NE(a, b);
    // The process id in the path separates tests that run at the same time in different processes;
    // the inequality above covers two calls within one process.
    EXPECT_NE(a.find(std::to_string(getpid())), std::string::npos) << a;
    // Both files are read after both writes, so a second write that landed in the first file would
    // show as a wrong byte.
    for (const auto& [path, content] : {std::pair{a, 'a'}, std::pair{b, 'b'}}) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(std::fgetc(f), content) << path;
        std::fclose(f);
    }
}

TEST(GzipReader, StopsAtTheSizeLimit)
{
    // The limit of 1000 applies to inflated bytes. The buffer of 4096 is larger than that, so a
    // single read has to run into it.
    const Bytes zeros = gzip(Bytes(1 << 20, 0));
    MemorySource source(zeros.data(), zeros.size());
    GzipReader reader(source, 1000);
    std::vector<uint8_t> buf(4096);
    EXPECT_THROW(reader.read(buf.data(), buf.size()), Error);
}

// The gzip trailer's length field is the file's own claim; a small file that claims a huge size must
// not make the reader reserve it.
TEST(GzipReader, MemoryFollowsTheCompressedSizeNotTheTrailersClaim)
{
    // 20 bytes: a header, an empty final block, the CRC-32 of nothing, and a claimed size of 256 MB.
    const Bytes tiny = {0x1f, 0x8b, 0x08, 0x00, 0, 0, 0, 0, 0x00, 0x03, 0x03, 0x00, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x10};
    // A real archive whose trailer claims 200 MB more than it holds.
    Bytes lying = model_archive();
    // The length is little-endian, so the last byte is the most significant one: adding 0x0c adds
    // 12 * 2^24 = 201326592.
    lying[lying.size() - 1] = static_cast<uint8_t>(lying[lying.size() - 1] + 0x0c);
    // A member whose tar header claims 60 MB, within the member limit, of which 3 bytes are there.
    Bytes tar = TarBuilder().file("m/enc.onnx", "ENC").finish();
    // 60 MB is 62914560 bytes, below the member limit of 67108864, so the limit check cannot be
    // what rejects this archive.
    std::snprintf(reinterpret_cast<char*>(&tar[124]), 12, "%011llo", 60ull << 20);
    std::memset(&tar[148], ' ', 8);
    // Without a fresh checksum the header would be refused before its size field mattered, and the
    // case would measure nothing.
    unsigned sum = 0;
    for (size_t k = 0; k < 512; ++k)
        sum += tar[k];
    std::snprintf(reinterpret_cast<char*>(&tar[148]), 8, "%06o", sum);
    const Bytes claiming = gzip(tar);
    for (const Bytes* b : std::vector<const Bytes*>{&tiny, &lying, &claiming}) {
        // Reset before the gate opens, so that one input's peak does not carry over to the next.
        largest = 0;
        watching = true;
        const std::string error = error_of(*b);
        // Closed before the expectations, whose own allocations are not the reader's.
        watching = false;
        EXPECT_NE(error, "no error");
        // The bound of 1 MB lies far below the smallest claim, 60 MB, so reserving memory from a
        // claimed size would break it clearly.
        EXPECT_LT(largest.load(), size_t(1) << 20) << error;
    }
}

TEST(ModelArchive, BuiltinArchiveUnpacks)
{
    // A build without the archive fails here instead of being skipped, and the message says why.
    ASSERT_GT(builtin_archive_size(), 0u) << "the build had no models/builtin.tar.gz";
    const ModelArchive a = ModelArchive::from_bytes(builtin_archive_data(), builtin_archive_size());
    EXPECT_FALSE(a.enc.empty());
    EXPECT_FALSE(a.erb_dec.empty());
    EXPECT_FALSE(a.df_dec.empty());
    EXPECT_EQ(*a.config.section("train")->get("model"), "sorvanto3");
    EXPECT_EQ(*a.config.section("df")->get("hop_size"), "480");
}
