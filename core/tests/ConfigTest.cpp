// INI reader and configuration number parsers.
#include <gtest/gtest.h>

#include "core/ConfigNumber.h"
#include "core/Error.h"
#include "core/IniDocument.h"

using namespace dfnr;

// Checks the text layer of the configuration: first the INI parser, which yields sections of
// string values, then the number parsers, which turn such strings into integers and floats. The
// two are tested apart, with literal input. Rejected input must throw Error, and for the INI and
// integer cases the exact message is compared, so rewording one means changing the tables here.
TEST(IniDocument, ReadsSectionsKeysAndValues)
{
    // The input packs many rules into one text: a byte order mark, both comment signs, a key
    // before any header, mixed line ends and quoted values. The escaped value reaches the parser
    // as a\tb\\c\=d, while the \p in C:\path is no known escape and keeps its backslash.
    const auto doc = IniDocument::parse("\xEF\xBB\xBF; comment\nloose = 1\n[df]\r\n  sr = 48000  \n# note\n"
                                        "device = \nquoted = \"  a b  \"\nsingle = 'x;y'\n"
                                        "escaped = a\\tb\\\\c\\=d\nwin = C:\\path\nurl = a=b\n"
                                        "[ Model ]\nKey = v\n[df]\nlater = 2\nsr = 44100\n");
    const IniSection* df = doc.section("df");
    ASSERT_NE(df, nullptr);
    EXPECT_EQ(*df->get("sr"), "44100");  // a repeated key keeps the last value
    EXPECT_EQ(*df->get("later"), "2");   // a repeated section continues the earlier one
    EXPECT_EQ(*df->get("device"), "");
    EXPECT_EQ(*df->get("quoted"), "  a b  ");
    EXPECT_EQ(*df->get("single"), "x;y");
    EXPECT_EQ(*df->get("escaped"), "a\tb\\c=d");
    EXPECT_EQ(*df->get("win"), "C:\\path");
    EXPECT_EQ(*df->get("url"), "a=b");
    EXPECT_EQ(df->get("SR"), nullptr);  // exact case
    EXPECT_EQ(doc.section("DF"), nullptr);
    ASSERT_NE(doc.section("Model"), nullptr);
    EXPECT_EQ(*doc.section("Model")->get("Key"), "v");
    // Keys ahead of the first header belong to the section with the empty name.
    EXPECT_EQ(*doc.section("")->get("loose"), "1");
}

TEST(IniDocument, EmptyTextHasNoSections)
{
    EXPECT_TRUE(IniDocument::parse("").empty());
    // Comments and blank lines alone must not create the nameless section.
    EXPECT_TRUE(IniDocument::parse("\n; only a comment\n").empty());
}

TEST(IniDocument, RejectsMalformedLines)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[df\nsr = 1\n", "line 1: section header without closing ']'"},
        {"[df]\njust words\n", "line 2: expected 'key = value'"},
        {"[df]\n = 3\n", "line 2: key without a name"},
        {"[df]\na = \"open\n", "line 2: unterminated quoted value"},
        {"[df]\na = \"x\" y\n", "line 2: text after the closing quote"},
    };
    for (const auto& c : cases) {
        try {
            IniDocument::parse(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ConfigNumber, UnsignedIntegers)
{
    EXPECT_EQ(parse_unsigned("32"), 32u);
    EXPECT_EQ(parse_unsigned("+32"), 32u);
    EXPECT_EQ(parse_unsigned("0"), 0u);
    // This is 2^64 - 1, the largest value that fits; one more, in the table below, must be
    // reported as too large and not wrap to 0.
    EXPECT_EQ(parse_unsigned("18446744073709551615"), UINT64_MAX);
    // An empty text or a lone sign has no digits and gets its own message. Spaces are not trimmed
    // here, so " 32" fails at its first character.
    const struct {
        const char* text;
        const char* message;
    } bad[] = {
        {"-32", "invalid digit in unsigned integer \"-32\""},
        {"3 2", "invalid digit in unsigned integer \"3 2\""},
        {" 32", "invalid digit in unsigned integer \" 32\""},
        {"0x20", "invalid digit in unsigned integer \"0x20\""},
        {"", "cannot parse an unsigned integer from \"\""},
        {"+", "cannot parse an unsigned integer from \"+\""},
        {"18446744073709551616", "unsigned integer \"18446744073709551616\" is too large for 64 bits"},
    };
    for (const auto& c : bad) {
        try {
            parse_unsigned(c.text);
            ADD_FAILURE() << c.text;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ConfigNumber, Floats)
{
    EXPECT_FLOAT_EQ(parse_float("0.98"), 0.98f);
    EXPECT_FLOAT_EQ(parse_float("+1"), 1.0f);
    EXPECT_FLOAT_EQ(parse_float("-2.5e-1"), -0.25f);
    EXPECT_FLOAT_EQ(parse_float(".5"), 0.5f);
    // 1e99 is well formed but beyond float's range of about 3.4e38, and must throw instead of
    // becoming infinity. Spelled-out infinities, NaN and hexadecimal are refused as well.
    for (const char* text : {"", "inf", "nan", "1.0x", "0x1p3", "1e99", "--1", "e5", "1 0"}) {
        EXPECT_THROW(parse_float(text), Error) << text;
    }
}
