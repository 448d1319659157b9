// CalyxNRProcessor: choosing the model archive (message thread).
#include "plugin/CalyxNRProcessor.h"

// Both folders are worked out afresh on each call, and the file system is first searched in
// findModelFileIn.
juce::File CalyxNRProcessor::findModelFile() const {
    using juce::File;
    const File user = File::getSpecialLocation(File::userApplicationDataDirectory)
                          .getChildFile("Calyx NR")
                          .getChildFile("models");
    // The module lies in a platform folder inside the bundle's Contents folder.
    const File bundle = File::getSpecialLocation(File::currentExecutableFile)
                            .getParentDirectory()
                            .getParentDirectory()
                            .getChildFile("Resources")
                            .getChildFile("models");
    return findModelFileIn({user, bundle});
}

juce::File CalyxNRProcessor::findModelFileIn(const juce::Array<juce::File>& folders) {
    for (const auto& folder : folders) {
        // A missing user folder just leads on to the bundle.
        if (!folder.isDirectory()) continue;
        // Takes files of this level only, so a directory named like an archive is not chosen.
        auto files = folder.findChildFiles(juce::File::findFiles, false, "*.tar.gz", juce::File::FollowSymlinks::yes);
        // The directory listing comes in no fixed order; sorting makes the choice repeatable.
        files.sort();
        if (!files.isEmpty()) return files.getFirst();
    }
    return {};
}
