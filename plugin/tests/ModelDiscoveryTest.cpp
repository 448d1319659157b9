/*
 * Checks which model archive the processor picks, using real files in a temporary directory. The
 * fixture gives each test its own root and removes it afterwards. Two tests pass folders straight
 * to the static search, while the last goes through findModelFile and redirects HOME so that the
 * user's real folder is not read.
 */
#include "plugin/CalyxNRProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ModelDiscovery : public testing::Test {
protected:
    // Supplies only an unused path, which SetUp turns into a directory. root is initialised from
    // it and must stay declared after it.
    juce::TemporaryFile tempRoot;
    juce::File root = tempRoot.getFile();

    void SetUp() override { ASSERT_TRUE(root.createDirectory()); }
    // Recursive, because a directory that still holds files cannot be deleted by a plain delete.
    void TearDown() override { root.deleteRecursively(); }

    juce::File folder(const char* name) {
        auto f = root.getChildFile(name);
        f.createDirectory();
        return f;
    }
    // A failed assertion leaves only this helper; the calling test runs on but is marked as
    // failed.
    static void touch(const juce::File& folder, const char* name) { ASSERT_TRUE(folder.getChildFile(name).create()); }
};

TEST_F(ModelDiscovery, ChoosesFirstArchiveOfFirstFolderThatHasOne) {
    struct Case {
        const char* name;
        std::vector<const char*> user, bundle;  // file names; a trailing '/' makes a directory
        const char* expected;                   // "user/x", "bundle/x" or "" for none
    };
    // The near misses matter most: in the "tgz" case none of the three user files ends in
    // ".tar.gz", so the search moves on to the bundle.
    const Case cases[] = {
        {"nothing", {}, {}, ""},
        {"alphabetical", {"b.tar.gz", "a.tar.gz"}, {}, "user/a.tar.gz"},
        {"user folder wins", {"z.tar.gz"}, {"a.tar.gz"}, "user/z.tar.gz"},
        {"bundle when user has none", {"notes.txt"}, {"m.tar.gz"}, "bundle/m.tar.gz"},
        {"directory named like an archive", {"a.tar.gz/", "b.tar.gz"}, {}, "user/b.tar.gz"},
        {"tgz is not an archive", {"a.tgz", "model.tar", "a.tar.gz.bak"}, {"c.tar.gz"}, "bundle/c.tar.gz"},
        {"only directories", {"x.tar.gz/"}, {"y.tar.gz/"}, ""},
    };
    for (const auto& c : cases) {
        // Starts each case from an empty tree, or files of the case before could be chosen.
        root.deleteRecursively();
        root.createDirectory();
        auto user = folder("user");
        auto bundle = folder("bundle");
        for (auto [dir, names] : {std::pair{user, c.user}, std::pair{bundle, c.bundle}})
            for (juce::String n : names) {
                // "a.tar.gz/" becomes a directory called a.tar.gz, which sorts ahead of b.tar.gz
                // yet must be passed over.
                if (n.endsWith("/"))
                    dir.getChildFile(n.dropLastCharacters(1)).createDirectory();
                else
                    touch(dir, n.toRawUTF8());
            }
        const auto chosen = CalyxNRProcessor::findModelFileIn({user, bundle});
        const juce::String expected(c.expected);
        if (expected.isEmpty())
            EXPECT_EQ(chosen, juce::File()) << c.name;
        else
            EXPECT_EQ(chosen, root.getChildFile(expected)) << c.name;
    }
}

TEST_F(ModelDiscovery, MissingFoldersAreSkipped) {
    auto bundle = folder("bundle");
    touch(bundle, "m.tar.gz");
    EXPECT_EQ(CalyxNRProcessor::findModelFileIn({root.getChildFile("absent"), bundle}), bundle.getChildFile("m.tar.gz"));
}

TEST_F(ModelDiscovery, LooksInTheUsersApplicationDataFolder) {
    const juce::String oldHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    // Must come before the special location is asked for, as that path is derived from HOME.
    setenv("HOME", root.getFullPathName().toRawUTF8(), 1);
    auto models = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                      .getChildFile("Calyx NR")
                      .getChildFile("models");
    ASSERT_TRUE(models.createDirectory());
    touch(models, "mine.tar.gz");

    CalyxNRProcessor processor;
    const auto chosen = processor.findModelFile();
    // Restored only after the search, which looks the folder up again. models already holds a full
    // path, so the comparison still works.
    setenv("HOME", oldHome.toRawUTF8(), 1);
    EXPECT_EQ(chosen, models.getChildFile("mine.tar.gz"));
}

}  // namespace
