// Loads the built VST3 bundle through JUCE's own VST3 hosting, headless, and uses it as a host would:
// identity, buses, parameters, latency, audio at several block sizes, and state.
#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#ifndef NIMBUS_VST3_MODULE
#error "NIMBUS_VST3_MODULE must name the module inside the built .vst3 bundle"
#endif

namespace {

/// The bundle: the module lies in Contents/<platform>/ inside it.
juce::String bundlePath() {
    // Three steps up: from the module to its platform folder, then to Contents, then to the bundle
    // itself.
    return juce::File(NIMBUS_VST3_MODULE).getParentDirectory().getParentDirectory().getParentDirectory()
        .getFullPathName();
}

constexpr double kPi = 3.14159265358979323846;

// The format and the scanned description are shared by the whole suite, while each test creates
// its own plug-in instances, so no parameter or state carries over between tests.
class Vst3Host : public testing::Test {
protected:
    // Plain pointers, so that TearDownTestSuite can delete the objects while the JUCE initialiser
    // in main() still exists. Static objects would be destroyed only after main() has returned.
    static inline juce::VST3PluginFormat* format = nullptr;
    static inline juce::PluginDescription* description = nullptr;

    static void SetUpTestSuite() {
        format = new juce::VST3PluginFormat();
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, bundlePath());
        // The array owns its entries and deletes them on return, hence the copy. With no plug-in
        // or several found, the pointer stays null and SetUp() fails each test.
        if (found.size() == 1) description = new juce::PluginDescription(*found[0]);
    }
    static void TearDownTestSuite() {
        delete description;
        delete format;
        // Clearing both pointers keeps a repeated run of the suite from using deleted objects when
        // its scan finds nothing.
        description = nullptr;
        format = nullptr;
    }

    // After a fatal failure here GoogleTest does not run the test body, so tests may use the
    // description unchecked.
    void SetUp() override { ASSERT_NE(description, nullptr) << "no single plug-in found in " << bundlePath(); }

    std::unique_ptr<juce::AudioPluginInstance> create(double rate = 48000.0, int block = 480) {
        juce::String error;
        auto instance = format->createInstanceFromDescription(*description, rate, block, error);
        // ASSERT_NE cannot be used in a function that returns a value, so this only records the
        // failure. Callers must check for null before using the instance.
        EXPECT_NE(instance, nullptr) << error;
        return instance;
    }

    /// The plug-in reports a new latency after it has been activated, through the host's message loop
    /// (as restartComponent). Runs that loop until the provisional value has been replaced.
    static int settledLatency(juce::AudioPluginInstance& p) {
        constexpr int provisional = 2232;
        // Waits at most 250 * 20 ms = 5 s and stops at the first other value. An engine whose real
        // latency were 2232 would use up the whole wait and still return the right number.
        for (int i = 0; i < 250 && p.getLatencySamples() == provisional; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        return p.getLatencySamples();
    }

    /// The name of the first program of the first program list, read as a VST3 host reads it.
    static juce::String firstProgramName(juce::AudioPluginInstance& p) {
        struct Visitor : juce::ExtensionsVisitor {
            Steinberg::Vst::IComponent* component = nullptr;
            void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
        } visitor;
        // Calls the visitor back before returning, so the component pointer can be read on the
        // next line. It stays null if the instance is not a VST3 client.
        p.getExtensions(visitor);
        if (visitor.component == nullptr) return "<no component>";
        Steinberg::Vst::IUnitInfo* units = nullptr;
        // A successful query adds a reference to the interface, which the release() below gives
        // back. The component pointer above is only borrowed and must not be released here.
        if (visitor.component->queryInterface(Steinberg::Vst::IUnitInfo::iid, reinterpret_cast<void**>(&units))
                != Steinberg::kResultOk
            || units == nullptr)
            return "<no unit info>";
        // Failure texts start with an angle bracket, which lets the caller tell them from a real
        // program name.
        juce::String name = "<no program list>";
        Steinberg::Vst::ProgramListInfo list{};
        if (units->getProgramListCount() > 0 && units->getProgramListInfo(0, list) == Steinberg::kResultOk) {
            Steinberg::Vst::String128 text{};
            if (units->getProgramName(list.id, 0, text) == Steinberg::kResultOk)
                name = juce::String(juce::CharPointer_UTF16(reinterpret_cast<juce::CharPointer_UTF16::CharType*>(text)));
        }
        units->release();
        return name;
    }

    // Finds a parameter by the name a host would display, and gives null if there is none, so
    // callers must check the result.
    static juce::AudioProcessorParameter* parameter(juce::AudioPluginInstance& p, const juce::String& name) {
        for (auto* param : p.getParameters())
            if (param->getName(64) == name) return param;
        return nullptr;
    }
};

// Reads only what the scan in SetUpTestSuite() returned, so a wrong entry here is one that a host
// would list before loading the plug-in.
TEST_F(Vst3Host, DescribesItself) {
    EXPECT_EQ(description->name, "Nimbus NR");
    EXPECT_EQ(description->manufacturerName, "kamome");
    EXPECT_EQ(description->version, "0.7.0");
    EXPECT_EQ(description->category, "Fx|Restoration");
    EXPECT_FALSE(description->isInstrument);
    EXPECT_EQ(description->numInputChannels, 2);
    EXPECT_EQ(description->numOutputChannels, 2);
}

TEST_F(Vst3Host, HasStereoBusesThatAcceptMonoAndStereo) {
    auto p = create();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Nimbus NR");
    ASSERT_EQ(p->getBusCount(true), 1);
    ASSERT_EQ(p->getBusCount(false), 1);
    EXPECT_EQ(p->getChannelLayoutOfBus(true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p->getChannelLayoutOfBus(false, 0), juce::AudioChannelSet::stereo());

    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo();
    // Stereo to stereo is missing because it is the default layout already checked above.
    for (auto [in, out] : {std::pair{mono, mono}, std::pair{mono, stereo}, std::pair{stereo, mono}}) {
        // The layouts are only asked about, not applied, so the instance keeps its stereo buses.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(in);
        layout.outputBuses.add(out);
        EXPECT_TRUE(p->checkBusesLayoutSupported(layout)) << in.getDescription() << " -> " << out.getDescription();
    }
    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add(juce::AudioChannelSet::create5point1());
    surround.outputBuses.add(juce::AudioChannelSet::create5point1());
    EXPECT_FALSE(p->checkBusesLayoutSupported(surround));

    const auto program = firstProgramName(*p);
    // Both parts are needed: the name must not be empty, and it must not be one of the failure
    // texts from firstProgramName().
    EXPECT_TRUE(program.isNotEmpty() && !program.startsWith("<")) << "hosts reject an unnamed program: " << program;
}

TEST_F(Vst3Host, ExposesTheFourParameters) {
    auto p = create();
    ASSERT_NE(p, nullptr);
    struct Case {
        const char* name;
        float normalised;
        const char* text;
    };
    // The values are normalised. Strength 0.5 is 50 and shows 30 dB under the default cap of 100,
    // mix 0.125 is 12.5 and rounds to the even 12, and lift 0.25 is a quarter of 24 dB.
    const Case cases[] = {
        {"抑制の強さ", 1.0f, "MAX"},
        {"抑制の強さ", 0.5f, "30 dB"},
        {"原音ミックス", 0.125f, "12 %"},
        {"音量アップ", 0.25f, "+6.0 dB"},
    };
    for (const auto& c : cases) {
        auto* param = parameter(*p, juce::String::fromUTF8(c.name));
        ASSERT_NE(param, nullptr) << c.name;
        EXPECT_EQ(param->getText(c.normalised, 64), juce::String::fromUTF8(c.text)) << c.name;
    }
    // Looked up through its role as the bypass parameter, the way a host finds it, and not by
    // name.
    auto* bypass = p->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getValue(), 0.0f);
}

// With bypass on, the output is the input mix delayed by exactly the reported latency, at any block size.
TEST_F(Vst3Host, BypassedAudioIsDelayedByReportedLatencyAtEveryBlockSize) {
    for (int block : {32, 256, 480, 512, 1024, 4096}) {
        auto p = create(48000.0, block);
        ASSERT_NE(p, nullptr);
        // Bypass is switched on before preparing, so it holds from the first block on.
        p->getBypassParameter()->setValueNotifyingHost(1.0f);
        p->prepareToPlay(48000.0, block);
        // Must follow prepareToPlay, since the provisional latency is replaced only after
        // activation and through the message loop.
        const int latency = settledLatency(*p);
        EXPECT_GE(latency, 1752) << block;
        // 1752 samples, 36.5 ms at 48 kHz, is the lower bound for every size and the exact value
        // for multiples of 480. Of the sizes listed only 480 is one.
        if (block % 480 == 0) EXPECT_EQ(latency, 1752) << block;

        const int total = 48000 * 2;
        std::vector<float> in(total), out(total);
        for (int i = 0; i < total; ++i) in[i] = 0.1f * static_cast<float>(std::sin(2.0 * kPi * 440.0 * i / 48000.0));

        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        // Only whole blocks are processed. For 4096 that is 23 blocks or 94208 samples, and the
        // rest of the output stays zero.
        for (int start = 0; start + block <= total; start += block) {
            for (int ch = 0; ch < 2; ++ch) buffer.copyFrom(ch, 0, in.data() + start, block);
            p->processBlock(buffer, midi);
            std::copy_n(buffer.getReadPointer(0), block, out.begin() + start);
        }
        float worst = 0.0f;
        // Ending at total - block keeps the check off that unprocessed rest: for 4096 it stops at
        // 91904, before 94208. Starting at 24000 skips the first half second and keeps t - latency
        // at zero or above.
        for (int t = 24000; t < total - block; ++t) worst = std::max(worst, std::abs(out[t] - in[t - latency]));
        EXPECT_LT(worst, 1e-3f) << "block " << block << ", latency " << latency;
        p->releaseResources();
    }
}

TEST_F(Vst3Host, ProcessedAudioStaysFiniteAndBounded) {
    for (int block : {64, 480, 2048}) {
        auto p = create(44100.0, block);
        ASSERT_NE(p, nullptr);
        p->prepareToPlay(44100.0, block);
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        // Seeding with the block size gives the same noise on every run for that size.
        juce::Random rng(block);
        bool finite = true;
        float peak = 0.0f;
        // Integer division gives about two seconds of audio in whole blocks: 1378 of 64, 183 of
        // 480 or 43 of 2048.
        for (int n = 0; n < 44100 * 2 / block; ++n) {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i) buffer.setSample(ch, i, 2.0f * rng.nextFloat() - 1.0f);
            p->processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i) {
                    // Checked apart from the peak because std::max(peak, NaN) returns the peak, so
                    // a NaN in the output would pass the limit below unseen.
                    finite = finite && std::isfinite(buffer.getSample(ch, i));
                    peak = std::max(peak, std::abs(buffer.getSample(ch, i)));
                }
        }
        EXPECT_TRUE(finite) << block;
        EXPECT_LE(peak, 1.0f) << block;
        p->releaseResources();
    }
}

TEST_F(Vst3Host, StateRoundTripsThroughTheHostedInstance) {
    auto source = create();
    ASSERT_NE(source, nullptr);
    // None of these equals its parameter's default, which is 1 for strength and 0 for the others
    // when normalised, so a load that does nothing fails the comparison.
    const float values[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (int i = 0; i < 4; ++i) source->getParameters()[i]->setValueNotifyingHost(values[i]);
    juce::MemoryBlock state;
    source->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto target = create();
    ASSERT_NE(target, nullptr);
    target->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(target->getParameters()[i]->getValue(), values[i], 1e-6f) << i;

    // A block of garbage through the host changes nothing.
    juce::MemoryBlock garbage(500);
    juce::Random rng(3);
    for (size_t i = 0; i < garbage.getSize(); ++i) garbage[i] = static_cast<char>(rng.nextInt(256));
    target->setStateInformation(garbage.getData(), static_cast<int>(garbage.getSize()));
    // The target still holds the values loaded above, so this shows that a refused block neither
    // changes them nor resets them to defaults.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(target->getParameters()[i]->getValue(), values[i], 1e-6f) << i;
}

}  // namespace

// A main() of its own is needed because JUCE's message manager must exist while the tests run:
// settledLatency() pumps its loop, and the suite's teardown also finishes before the initialiser
// is destroyed.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
