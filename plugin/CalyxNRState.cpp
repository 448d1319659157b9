// CalyxNRProcessor: saving and restoring the plug-in state (message thread).
//
// The block is JUCE's binary XML: the parameter tree under the root "CalyxNR", a "version" property,
// and a child "ADVANCED" with the thirteen saved settings and the panel's "open" flag.
#include "plugin/CalyxNRProcessor.h"
#include "engine/SavedSettings.h"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_set>

namespace {

const juce::Identifier kAdvTag{"ADVANCED"};
const juce::Identifier kOpenKey{"open"};
const juce::Identifier kVersionKey{"version"};
constexpr const char* kVersion = "v0.7.0";

/// Deepest element nesting a state may have. Ours nest two deep; JUCE's XML reader, the value tree and
/// the element destructor all recurse once per level, so a block nested thousands deep would overflow
/// the stack of whichever thread the host restores the state on.
constexpr int kMaxStateDepth = 32;

/// Whether the elements of the XML text nest no deeper than kMaxStateDepth. Tags are read as the XML
/// reader reads them (quoted attribute values, comments, CDATA, declarations and processing
/// instructions skipped whole); text that cannot be read that way, such as a closing tag with no
/// element open, is refused as well.
bool nestsShallowly(std::string_view xml) {
    int depth = 0;
    const auto skipPast = [&xml](size_t from, std::string_view end) {
        const size_t at = xml.find(end, from);
        return at == std::string_view::npos ? std::string_view::npos : at + end.size();
    };
    for (size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at)) {
        const std::string_view rest = xml.substr(at);
        if (rest.starts_with("<!--")) at = skipPast(at + 4, "-->");
        else if (rest.starts_with("<![CDATA[")) at = skipPast(at + 9, "]]>");
        else if (rest.starts_with("<?")) at = skipPast(at + 2, "?>");
        else if (rest.starts_with("<!")) {
            if (depth > 0) return false;  // a declaration belongs before the root element
            at = skipPast(at + 2, ">");
        } else if (rest.starts_with("</")) {
            if (--depth < 0) return false;
            at = skipPast(at + 2, ">");
        } else {
            // An opening tag: its end is the first '>' outside a quoted attribute value.
            char quote = 0;
            size_t end = at + 1;
            for (; end < xml.size(); ++end) {
                const char c = xml[end];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (end >= xml.size()) return false;
            if (xml[end - 1] != '/' && ++depth > kMaxStateDepth) return false;
            at = end + 1;
        }
        if (at == std::string_view::npos) return false;
    }
    return true;
}

/// Whether no element of the tree names an attribute twice. XML forbids it, JUCE's reader keeps both,
/// and a value tree would read the first but save the last, so such a state could not be restored
/// as it was saved. The tree is at most kMaxStateDepth deep.
bool attributesUnique(const juce::XmlElement& element) {
    std::unordered_set<std::string> names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (!names.insert(element.getAttributeName(i).toStdString()).second) return false;
    for (const auto* child : element.getChildIterator())
        if (!attributesUnique(*child)) return false;
    return true;
}

/// The XML of a state block, or null when the block is not one whole document. A block cut short still
/// parses as a partial element, so its declared length and its closing tag are checked as well.
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes) {
    if (data == nullptr || sizeInBytes <= 8) return nullptr;
    const auto declared = static_cast<int>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    if (declared <= 0 || declared > sizeInBytes - 8) return nullptr;

    // The block comes from outside: JUCE's XML reader runs past the end of text that is not valid UTF-8.
    if (!juce::CharPointer_UTF8::isValidString(static_cast<const char*>(data) + 8, declared)) return nullptr;

    // JUCE's XML reader never returns from a processing instruction followed by text inside an element
    // ("<a><?x?>b</a>"). A state carries none beyond the leading declaration, so any other is refused.
    const std::string_view body(static_cast<const char*>(data) + 8, static_cast<size_t>(declared));
    size_t from = body.find_first_not_of(" \t\r\n");
    if (from != std::string_view::npos && body.compare(from, 5, "<?xml") == 0) {
        from = body.find("?>", from);
        if (from == std::string_view::npos) return nullptr;
    }
    if (from != std::string_view::npos && body.find("<?", from) != std::string_view::npos) return nullptr;
    if (!nestsShallowly(body)) return nullptr;

    auto xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr) return nullptr;

    const auto text = juce::String::fromUTF8(static_cast<const char*>(data) + 8, declared).trimEnd();
    const bool closed = text.endsWith("</" + xml->getTagName() + ">")
                        || (xml->getFirstChildElement() == nullptr && text.endsWith("/>"));
    if (!closed || !attributesUnique(*xml)) return nullptr;
    return xml;
}

/// A property's value as a setting, or the fallback when it is missing or not a finite number.
float settingValue(const juce::ValueTree& tree, const juce::Identifier& key, float fallback) {
    if (!tree.hasProperty(key)) return fallback;
    const auto value = static_cast<float>(static_cast<double>(tree.getProperty(key)));
    return std::isfinite(value) ? value : fallback;
}

}  // namespace

void CalyxNRProcessor::getStateInformation(juce::MemoryBlock& destination) {
    auto state = apvts.copyState();
    state.setProperty(kVersionKey, kVersion, nullptr);
    for (auto old = state.getChildWithName(kAdvTag); old.isValid(); old = state.getChildWithName(kAdvTag))
        state.removeChild(old, nullptr);

    juce::ValueTree adv(kAdvTag);
    for (const auto& saved : kSavedSettings)
        adv.setProperty(saved.key, static_cast<double>((engine.settings.*saved.field).load()), nullptr);
    adv.setProperty(kOpenKey, advOpen.load(), nullptr);
    state.appendChild(adv, nullptr);

    if (auto xml = state.createXml()) copyXmlToBinary(*xml, destination);
}

void CalyxNRProcessor::setStateInformation(const void* data, int sizeInBytes) {
    const auto xml = readStateXml(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(apvts.state.getType().toString())) return;

    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.isValid()) return;

    // A parameter value that is not a finite number falls back to the parameter's default.
    for (auto child : tree) {
        if (!child.hasProperty("value")) continue;
        const auto v = static_cast<double>(child.getProperty("value"));
        if (!std::isfinite(v)) child.removeProperty("value", nullptr);
    }

    resetAdvanced();
    advOpen.store(false);

    const auto adv = tree.getChildWithName(kAdvTag);
    if (adv.isValid()) {
        const NrSettings defaults;
        for (const auto& saved : kSavedSettings)
            (engine.settings.*saved.field).store(settingValue(adv, saved.key, (defaults.*saved.field).load()));
        advOpen.store(static_cast<bool>(adv.getProperty(kOpenKey, false)));
    }
    // The first advanced child counts; none stays in the parameter tree, or a save would carry it along.
    for (auto extra = tree.getChildWithName(kAdvTag); extra.isValid(); extra = tree.getChildWithName(kAdvTag))
        tree.removeChild(extra, nullptr);

    apvts.replaceState(tree);
}
