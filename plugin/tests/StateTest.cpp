/*
 * Checks saving and loading of the processor state, a binary block with XML text inside. Tests
 * either save a real processor or pack hand-written XML into a block, load it into a processor
 * that was first moved off its defaults, and look at what changed. A readable state sets the saved
 * settings and gives defaults to those it lacks, while a refused one must leave everything as it
 * was. The refusal tests rely on the snapshot covering all that a load can touch.
 */
#include "plugin/CalyxNRProcessor.h"
#include "engine/SavedSettings.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

/// Everything a state load may change, for comparing before and after.
struct Snapshot {
    // Filled in a fixed order by snapshot() and compared element by element. A NaN is unequal even
    // to itself, so one that slipped in would count as a change.
    std::vector<float> values;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(CalyxNRProcessor& p) {
    Snapshot s;
    for (auto* param : p.getParameters()) s.values.push_back(param->getValue());
    for (const auto& saved : kSavedSettings) s.values.push_back((p.engine.settings.*saved.field).load());
    s.values.push_back(p.engine.settings.listenRemoved.load());
    s.values.push_back(p.advOpen.load() ? 1.0f : 0.0f);
    return s;
}

/// Puts every setting and parameter away from its default, with values a float cannot hold in few digits.
void makeUnusual(CalyxNRProcessor& p) {
    float v = 1.0f / 3.0f;
    for (const auto& saved : kSavedSettings) {
        (p.engine.settings.*saved.field).store(v);
        // Every value is larger than the one before, 0.333, 0.690, 1.297 and so on, so two
        // settings swapped during saving or loading cannot go unnoticed.
        v = v * 1.7f + 0.123456789f;
    }
    p.engine.settings.listenRemoved = 1.0f;
    p.advOpen = true;
    p.apvts.getParameter("strength")->setValueNotifyingHost(0.333f);
    p.apvts.getParameter("mix")->setValueNotifyingHost(0.777f);
    p.apvts.getParameter("lift")->setValueNotifyingHost(0.5f);
    p.apvts.getParameter("bypass")->setValueNotifyingHost(1.0f);
}

juce::MemoryBlock save(CalyxNRProcessor& p) {
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

void load(CalyxNRProcessor& p, const juce::MemoryBlock& block) {
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

/// A state block around any XML text, with a consistent length header.
juce::MemoryBlock blockFromText(const juce::String& text) {
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    // writeInt stores four bytes in little-endian order, so this and the length make a header of
    // eight bytes.
    out.writeInt(0x21324356);
    // The length is in UTF-8 bytes, not characters, and leaves out the zero written after the
    // text.
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()));
    out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte(0);
    // The stream may make the block larger than its content while writing. Flushing trims it to
    // the real size, which load() passes on.
    out.flush();
    return block;
}

juce::String xmlText(const juce::MemoryBlock& block) {
    // Skips the eight header bytes and drops the final zero: a block of 109 bytes holds 100 bytes
    // of text.
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()) + 8, static_cast<int>(block.getSize()) - 9);
}

TEST(State, RoundTripRestoresEverySettingExactly) {
    CalyxNRProcessor source;
    makeUnusual(source);
    const auto block = save(source);

    CalyxNRProcessor target;
    // The source has this switch on, so a 0 that survives the load shows that it is not part of
    // the state.
    target.engine.settings.listenRemoved = 0.0f;
    load(target, block);

    for (const auto& saved : kSavedSettings)
        EXPECT_EQ((target.engine.settings.*saved.field).load(), (source.engine.settings.*saved.field).load())
            << saved.key;
    // Parameters are stored in plain units and converted back to normalised ones, so they get a
    // float tolerance, while the settings above must match exactly.
    for (int i = 0; i < source.getParameters().size(); ++i)
        EXPECT_FLOAT_EQ(target.getParameters()[i]->getValue(), source.getParameters()[i]->getValue()) << i;
    EXPECT_TRUE(target.advOpen);
    EXPECT_EQ(target.engine.settings.listenRemoved, 0.0f) << "the listen switch is not saved";
}

TEST(State, SavedTreeHasVersionAndAdvancedChild) {
    CalyxNRProcessor p;
    p.advOpen = true;
    // Both temporary blocks live until the end of the full expression, so the data pointer stays
    // valid during the parsing.
    const auto xml = juce::AudioProcessor::getXmlFromBinary(save(p).getData(), static_cast<int>(save(p).getSize()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "CalyxNR");
    EXPECT_EQ(xml->getStringAttribute("version"), "v0.7.0");
    const auto* adv = xml->getChildByName("ADVANCED");
    ASSERT_NE(adv, nullptr);
    // Thirteen settings at indices 0 to 12, then the open flag at 13.
    EXPECT_EQ(adv->getNumAttributes(), 14);
    EXPECT_EQ(adv->getAttributeName(0), "capDb");
    EXPECT_EQ(adv->getAttributeName(13), "open");
    EXPECT_TRUE(adv->getBoolAttribute("open"));
}

TEST(State, MissingKeysAndMissingChildGiveDefaults) {
    struct Case {
        const char* advanced;  // the ADVANCED element, or empty for none
        float capDb, holdMs;
        bool open;
    };
    const Case cases[] = {
        {R"(<ADVANCED capDb="30"/>)", 30.0f, 250.0f, false},
        {"", 100.0f, 250.0f, false},
        {R"(<ADVANCED holdMs="400" open="1"/>)", 100.0f, 400.0f, true},
        {R"(<ADVANCED capDb="abc"/>)", 0.0f, 250.0f, false},   // not a number: the framework's conversion
        {R"(<ADVANCED capDb="1000"/>)", 1000.0f, 250.0f, false},  // no range check on load
        {R"(<ADVANCED capDb="nan" holdMs="inf"/>)", 100.0f, 250.0f, false},  // not finite: default
    };
    for (const auto& c : cases) {
        CalyxNRProcessor p;
        // Starting away from the defaults makes a default found afterwards the work of the load,
        // not a leftover.
        makeUnusual(p);
        load(p, blockFromText(juce::String("<CalyxNR>") + c.advanced + "</CalyxNR>"));
        EXPECT_EQ(p.engine.settings.capDb, c.capDb) << c.advanced;
        EXPECT_EQ(p.engine.settings.holdMs, c.holdMs) << c.advanced;
        EXPECT_EQ(p.engine.settings.pfAmount, 0.4f) << c.advanced;
        EXPECT_EQ(p.engine.settings.lipAmount, 1.0f) << c.advanced;
        EXPECT_EQ(p.advOpen.load(), c.open) << c.advanced;
        // Not being part of the state, this switch keeps the 1 from makeUnusual where a saved
        // setting would fall back to its default.
        EXPECT_EQ(p.engine.settings.listenRemoved, 1.0f) << c.advanced;
    }
}

TEST(State, NonFiniteParameterValueFallsBackToDefault) {
    CalyxNRProcessor p;
    makeUnusual(p);
    load(p, blockFromText(R"(<CalyxNR><PARAM id="mix" value="nan"/><PARAM id="lift" value="12"/></CalyxNR>)"));
    // Raw values are in plain units. makeUnusual left the mix near 77.7, so a 0 here comes from
    // the fallback.
    EXPECT_FLOAT_EQ(p.apvts.getRawParameterValue("mix")->load(), 0.0f);
    EXPECT_FLOAT_EQ(p.apvts.getRawParameterValue("lift")->load(), 12.0f);
}

TEST(State, UnreadableOrForeignBlocksChangeNothing) {
    CalyxNRProcessor reference;
    makeUnusual(reference);
    const auto good = save(reference);
    const auto text = xmlText(good);

    std::vector<std::pair<std::string, juce::MemoryBlock>> blocks;
    // The fixed seed gives the same bytes on every run, so a failing block can be reproduced.
    std::mt19937 rng(7);
    for (int size : {0, 4, 9, 64, 1000}) {
        juce::MemoryBlock random(static_cast<size_t>(size));
        for (size_t i = 0; i < random.getSize(); ++i) random[i] = static_cast<char>(rng());
        blocks.emplace_back("random " + std::to_string(size), random);
    }
    // Shortens the finished block, so the length in the header no longer fits the data.
    for (size_t cut = 9; cut < good.getSize() - 1; cut += 23)
        blocks.emplace_back("bytes cut at " + std::to_string(cut), juce::MemoryBlock(good.getData(), cut));
    // Shortens the text and packs it anew, so the header is consistent and only the XML shows the
    // damage.
    for (int cut = 10; cut < text.length() - 1; cut += 17)
        blocks.emplace_back("xml cut at " + std::to_string(cut), blockFromText(text.substring(0, cut)));
    // Keeps all text through the last self-closing element, so just the closing root tag is lost.
    blocks.emplace_back("cut after an element", blockFromText(text.upToLastOccurrenceOf("/>", true, false)));
    blocks.emplace_back("foreign root", blockFromText(text.replace("CalyxNR", "OtherPlugin")));
    blocks.emplace_back("not xml", blockFromText("CalyxNR capDb=30"));
    // XML allows an attribute once; the value tree would read the first copy and save the last.
    blocks.emplace_back("repeated attribute", blockFromText(text.replace("<PARAM id=\"mix\"", "<PARAM id=\"mix\" value=\"3\"")));
    blocks.emplace_back("repeated attribute, advanced",
                        blockFromText(text.replace("<ADVANCED ", "<ADVANCED capDb=\"12\" ")));
    // JUCE's reader loops forever on a processing instruction followed by text inside an element.
    blocks.emplace_back("processing instruction in content",
                        blockFromText(text.replace("<ADVANCED", "<?x?>b<ADVANCED")));
    {
        // Nesting that would overflow the stack of the XML reader and the value tree, which recurse per level.
        const auto open = juce::String::repeatedString("<a>", 100000);
        const auto close = juce::String::repeatedString("</a>", 100000);
        blocks.emplace_back("nested 100000 deep", blockFromText(text.replace("<ADVANCED", open + close + "<ADVANCED")));
        // With no end tags at all, the depth has to be noticed while elements are still opening.
        blocks.emplace_back("nested 100000 deep, unclosed", blockFromText("<CalyxNR>" + open));
    }
    {
        // A saved document whose advanced values carry bytes that are not UTF-8 (the XML parser reads past
        // the end of such text): refused whole.
        juce::MemoryBlock bad(good);
        const auto at = text.indexOf("capDb=\"");
        ASSERT_GE(at, 0);
        // Eight header bytes plus the seven characters up to the opening quote lead to the first
        // byte of the value. indexOf counts characters, so the sum is a byte offset only while the
        // text before it is ASCII.
        char* bytes = static_cast<char*>(bad.getData()) + 8 + at + 7;
        // The byte 0xff occurs in no valid UTF-8 text. Overwriting in place keeps the size, so the
        // header remains correct.
        for (int i = 0; i < 3; ++i) bytes[i] = static_cast<char>(0xff);
        blocks.emplace_back("invalid UTF-8", bad);
    }

    for (const auto& [name, block] : blocks) {
        CalyxNRProcessor p;
        makeUnusual(p);
        // The blocks come from a processor with the same makeUnusual values, so a load that went
        // through could look like no change at all. A cap of 42 differs from the saved one and
        // gives such a load away.
        p.engine.settings.capDb = 42.0f;
        const auto before = snapshot(p);
        load(p, block);
        EXPECT_TRUE(snapshot(p) == before) << name;
    }

    CalyxNRProcessor p;
    makeUnusual(p);
    const auto before = snapshot(p);
    // The size claims 100 bytes, so only a test of the pointer itself can prevent the read.
    p.setStateInformation(nullptr, 100);
    EXPECT_TRUE(snapshot(p) == before) << "null data";
}

}  // namespace

namespace {

TEST(State, RepeatedAdvancedChildrenFirstCountsAndNoneIsCarriedAlong) {
    CalyxNRProcessor p;
    load(p, blockFromText("<CalyxNR><ADVANCED capDb=\"30\"/><ADVANCED capDb=\"12\"/></CalyxNR>"));
    EXPECT_EQ(p.engine.settings.capDb.load(), 30.0f);
    const auto first = save(p);
    const auto xml = juce::parseXML(xmlText(first));
    ASSERT_NE(xml, nullptr);
    int advanced = 0;
    for (auto* child : xml->getChildIterator()) advanced += child->hasTagName("ADVANCED") ? 1 : 0;
    EXPECT_EQ(advanced, 1);
    load(p, first);
    // Loading a saved state and saving it again must give the same bytes, so a project does not
    // change by being reopened.
    EXPECT_TRUE(save(p) == first);
}

}  // namespace

namespace {

TEST(State, ShallowNestingCommentsAndQuotedMarkupStillLoad) {
    // Readable states from other versions may carry children of their own, comments, and attribute
    // values with markup characters in them; none of it counts towards the nesting limit.
    juce::String nested;
    // Twenty elements inside the root make 21 levels, which must pass the limit that refuses
    // 100000.
    for (int i = 0; i < 20; ++i) nested << "<X" << i << ">";
    for (int i = 19; i >= 0; --i) nested << "</X" << i << ">";
    CalyxNRProcessor p;
    // The tag-like text in the comments and in both kinds of quotes is unbalanced, so a depth
    // count that took it for real elements would go wrong.
    load(p, blockFromText("<?xml version=\"1.0\"?>\n<!-- </a></a></a> -->\n<CalyxNR note=\"a/> b</c> d>\">"
                          "<!-- <a><a><a> -->" + nested + "<ADVANCED capDb=\"17\" note='<x>'/></CalyxNR>"));
    EXPECT_EQ(p.engine.settings.capDb.load(), 17.0f);
}

}  // namespace
