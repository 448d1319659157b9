// Screenshot host: a JUCE application (JUCE installs its X error handling only for one) that opens
// the editor of a prepared processor while an audio thread runs it in real time, with the advanced
// panel closed and open. It writes PNGs to the folder given on the command line, checks the window
// sizes, that text and meters and history show, the editor's wiring to the processor, and that
// opening and closing the window many times leaks nothing and never allocates on the audio thread.
// Exit code 0 when every check holds.
#include "editor/CalyxNREditor.h"
#include "editor/NimbusTheme.h"
#include "editor/utf8.h"
#include "plugin/CalyxNRProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>
#include <vector>

// ---- allocation counting: every allocation of the process, and those of the audio thread ----
namespace {
// Blocks taken through the operators below and not yet given back. Its absolute value means
// little, since start-up code allocates too; the leak check compares two readings.
std::atomic<long> liveBlocks{0};
std::atomic<long> audioThreadAllocations{0};
// Each thread has its own copy, false until AudioThread::run sets it, so allocations made by the
// message thread don't count against the audio thread.
thread_local bool onAudioThread = false;

// Backs both forms of operator new. The counters use relaxed order because they are plain tallies:
// no other data is published through them.
void* countedAlloc(std::size_t size)
{
    if (onAudioThread)
        audioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    // operator new must return a real pointer even for size 0, while malloc(0) may return null,
    // which the next test would take for a failure. Asking for 1 byte avoids that.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

// Deleting a null pointer is legal and matches no allocation, so it must leave the count alone.
// Otherwise liveBlocks would drift downwards and could hide a leak.
void countedFree(void* p) noexcept
{
    if (p == nullptr)
        return;
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

// These replace the global operators for the whole program. The plain, array and sized forms must
// all go through the same malloc and free pair: a form left out on one side would unbalance the
// count or free memory with the wrong allocator.
void* operator new(std::size_t size) { return countedAlloc(size); }
void* operator new[](std::size_t size) { return countedAlloc(size); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

constexpr double kRate = 48000.0;
// 480 samples at 48000 Hz last 10 ms, the period that run() sleeps for. Change the block, the rate
// and that period together, or the audio no longer runs in real time.
constexpr int kBlock = 480;

/// Runs the processor in real time on its own thread: a voiced 200 Hz buzz in bursts over noise.
class AudioThread {
public:
    // The buffer is sized here, on the creating thread, so the audio loop has no need to allocate
    // it.
    explicit AudioThread(CalyxNRProcessor& p) : processor(p), buffer(2, kBlock) {}
    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // first.
    ~AudioThread() { stop(); }

    void start()
    {
        // Set before the thread exists; in the other order run() could read false and return
        // before its first block.
        running = true;
        thread = std::thread([this] { run(); });
    }
    // May be called more than once: after a join the thread is no longer joinable, so the
    // destructor's call does nothing further. The loop reads the flag once per block, so this can
    // wait for the current block and its sleep.
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    long blocks() const { return blockCount.load(); }
    double worstBlockMs() const { return worstMs.load(); }

private:
    void run()
    {
        // Must come before the loop so that everything processBlock allocates on this thread is
        // counted, from the first block on.
        onAudioThread = true;
        auto next = std::chrono::steady_clock::now();
        // The fixed seed gives the same noise sequence in every run.
        juce::Random noise(7);
        // Counts samples across blocks, so the sine phases and the burst pattern carry on smoothly
        // at block borders.
        long n = 0;
        while (running) {
            for (int i = 0; i < kBlock; ++i, ++n) {
                const double t = (double) n / kRate;
                // Each 1.6 s cycle is 1.0 s of buzz and 0.6 s of noise alone: t = 2.0 s leaves
                // 0.4, voiced; t = 2.8 s leaves 1.2, unvoiced.
                const bool voiced = std::fmod(t, 1.6) < 1.0;
                double v = 0.0;
                if (voiced)
                    for (int h = 1; h <= 8; ++h)
                        v += 0.12 / h * std::sin(2.0 * juce::MathConstants<double>::pi * 200.0 * h * t);
                // Maps the generator's 0..1 to -1..1, giving noise of at most 0.01, about -40
                // dBFS.
                const float s = (float) v + 0.01f * (noise.nextFloat() * 2.0f - 1.0f);
                buffer.setSample(0, i, s);
                // The right channel is about 1.9 dB quieter than the left, so the two channels
                // carry different levels.
                buffer.setSample(1, i, 0.8f * s);
            }
            // The clock starts after the test signal is made, so the time covers processBlock
            // alone.
            const auto t0 = std::chrono::steady_clock::now();
            processor.processBlock(buffer, midi);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            // Load followed by store is enough here because this thread is the only writer.
            if (ms > worstMs.load())
                worstMs.store(ms);
            blockCount.fetch_add(1);
            // The deadline moves on from the previous deadline, not from the present time, so
            // lateness doesn't add up. After a slow block sleep_until returns at once until the
            // loop has caught up.
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    }

    // Not owned: the processor must outlive this object, which ScreenshotHost::shutdown sees to.
    CalyxNRProcessor& processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::thread thread;
    std::atomic<bool> running{false};
    std::atomic<long> blockCount{0};
    std::atomic<double> worstMs{0.0};
};

/// Share of pixels in `area` of `image` for which `test` holds.
double share(const juce::Image& image, juce::Rectangle<int> area, const std::function<bool(juce::Colour)>& test)
{
    int hits = 0, total = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++total)
            hits += test(image.getPixelAt(x, y)) ? 1 : 0;
    // An empty area gives 0, so a check that asks for more than some share fails instead of
    // dividing by zero.
    return total > 0 ? (double) hits / total : 0.0;
}

// JUCE's brightness is the largest of red, green and blue, so this asks for one channel above 140
// of 255.
bool isBright(juce::Colour c) { return c.getBrightness() > 0.55f; }

/// The history's input curve: light grey, unlike the orchid output curve and its violet fill.
bool isInputGrey(juce::Colour c) { return c.getBrightness() > 0.35f && c.getSaturation() < 0.25f; }

// The theme's orchid (216, 140, 255) passes. Its violet (124, 92, 255) fails on red, and its
// near-white text (244, 241, 255) fails on green.
bool isOrchidLike(juce::Colour c)
{
    return c.getRed() > 150 && c.getBlue() > 190 && c.getGreen() < 190 && c.getRed() > c.getGreen() + 40;
}

}  // namespace

// Runs a list of timed steps on the message thread, one per timer tick at most. Between steps the
// message loop is free, so the editor can paint, run its timer and receive queued clicks while the
// audio thread keeps working.
class ScreenshotHost : public juce::JUCEApplication, private juce::Timer {
public:
    const juce::String getApplicationName() override { return "NimbusEditorScreenshots"; }
    const juce::String getApplicationVersion() override { return "0.7.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        // Without an argument the images go to "screenshots" below the working directory. Quotes
        // around the argument are removed, and juce::File expects an absolute path.
        outDir = juce::File(commandLine.unquoted().trim().isEmpty() ? juce::File::getCurrentWorkingDirectory()
                                                                      .getChildFile("screenshots")
                                                                    : juce::File(commandLine.unquoted().trim()));
        outDir.createDirectory();

        processor = std::make_unique<CalyxNRProcessor>();
        // Must finish before the audio thread starts, because from then on processBlock runs
        // concurrently with the message thread.
        processor->prepareToPlay(kRate, kBlock);
        // A 12 dB voice lift keeps the output curve above the input curve while the buzz sounds, so the
        // history shows both rather than one over the other.
        processor->apvts.getParameter("lift")->setValueNotifyingHost(0.5f);
        audio = std::make_unique<AudioThread>(*processor);
        audio->start();

        buildSteps();
        startTimer(10);
    }

    void shutdown() override
    {
        // Order matters: the editor and the audio thread both hold a reference to the processor,
        // so both must be gone before it is destroyed.
        editor.reset();
        if (audio)
            audio->stop();
        audio.reset();
        processor.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    struct Step {
        const char* name;
        int waitMs;  ///< message-loop time to let pass before the step runs
        std::function<void()> run;
    };

    // A failure is counted and the run goes on; the last step turns the count into the exit code.
    // The flush keeps each line visible even if a later step crashes.
    void check(bool ok, const juce::String& what)
    {
        std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.toRawUTF8());
        std::fflush(stdout);
        if (!ok)
            ++failures;
    }

    // Close the previous editor first: createEditorIfNeeded hands back the active editor when
    // there is one, and reset would then delete the very object it is given.
    void openEditor(bool visible = true)
    {
        editor.reset(dynamic_cast<CalyxNREditor*>(processor->createEditorIfNeeded()));
        if (editor == nullptr) {
            check(false, "createEditor returns a CalyxNREditor");
            return;
        }
        // Creates the native window even when the editor stays hidden, which the memory cycles
        // rely on.
        editor->addToDesktop(juce::ComponentPeer::windowIsTemporary);
        editor->setTopLeftPosition(20, 20);
        editor->setVisible(visible);
    }

    void closeEditor() { editor.reset(); }

    juce::Image snapshot(const juce::String& name)
    {
        // Scale 1 makes one image pixel equal one editor unit, so the check rectangles can use
        // layout coordinates directly.
        const juce::Image image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        const juce::File file = outDir.getChildFile(name);
        // FileOutputStream appends to an existing file, so an image from an earlier run must be
        // removed first.
        file.deleteFile();
        juce::FileOutputStream stream(file);
        juce::PNGImageFormat png;
        check(stream.openedOk() && png.writeImageToStream(image, stream), "wrote " + file.getFullPathName());
        return image;
    }

    void checkWindowShowsAudio(const juce::Image& image, const juce::String& when)
    {
        const juce::Colour off = NimbusTheme::segOff;
        // Measures how far red and blue lie from the unlit segment colour (36, 59). Violet gives
        // 88 + 196 = 284 and counts as lit; the dark field colour (12, 22) gives 24 + 37 = 61 and
        // does not.
        const auto lit = [off](juce::Colour c) {
            return std::abs(c.getRed() - off.getRed()) + std::abs(c.getBlue() - off.getBlue()) > 120;
        };
        check(share(image, {56, 138, 24, 168}, lit) > 0.15, when + ": input meter lit");
        check(share(image, {941, 138, 24, 168}, lit) > 0.15, when + ": output meter lit");
        // the output curve above the bottom quarter of the plot, i.e. louder than -45 dBFS
        check(share(image, {651, 144, 236, 126}, isOrchidLike) > 0.01, when + ": history shows the output");
        // the input line is thin, and hidden wherever the output lies on it (a noise gap the networks leave
        // at its level): any of it shows it is drawn, and without it the share is exactly 0
        check(share(image, {651, 144, 236, 126}, isInputGrey) > 0.001, when + ": history shows the input");
        // Japanese captions and status texts carry ink
        check(share(image, {95, 138, 170, 16}, isBright) + share(image, {95, 138, 170, 16}, [](juce::Colour c) {
                  return c.getBrightness() > 0.35f;
              }) > 0.05,
              when + ": Japanese caption drawn");
        // Measured from the bottom edge so that one check serves both heights: 334 in the closed
        // window, 664 in the open one.
        const int S = image.getHeight() - 66;
        check(share(image, {44, S + 10, 600, 26}, [](juce::Colour c) { return c.getBrightness() > 0.45f; }) > 0.03,
              when + ": status line drawn");
    }

    // Fills the whole list before the timer starts. Steps build on the state left by earlier ones,
    // such as the open panel or a pending click, so they can't be reordered freely.
    void buildSteps()
    {
        steps.push_back({"open closed", 200, [this] {
                             // Set before the editor is created, because a new window is expected
                             // to take its panel state from the processor.
                             processor->advOpen = false;
                             openEditor();
                             check(editor->getWidth() == 1000 && editor->getHeight() == 400, "closed window is 1000 x 400");
                             check(editor->advancedToggle().getButtonText() == utf8("詳細設定 ▼"), "closed button text");
                             check(!editor->resetAdvancedButton().isVisible(), "reset button hidden when closed");
                             check(!editor->advancedRows().front()->slider.isVisible(), "rows hidden when closed");
                             check(editor->logoImage().isValid() && editor->logoImage().getWidth() == 62,
                                   "48-pixel logo decoded at scale 1");
                         }});
        // 2.5 s spans more than one full burst cycle, so the history holds both buzz and noise. It
        // is also about 250 blocks of 10 ms, well over the 100 asked for.
        steps.push_back({"snapshot closed", 2500, [this] {
                             const auto image = snapshot("editor_closed.png");
                             checkWindowShowsAudio(image, "closed");
                             check(audio->blocks() > 100, "audio thread ran");
                         }});
        // triggerClick only queues the click. Its effect is therefore checked in the following
        // step, here and wherever a step ends with a click.
        steps.push_back({"open panel", 0, [this] { editor->advancedToggle().triggerClick(); }});
        steps.push_back({"snapshot open", 600, [this] {
                             check(editor->getWidth() == 1000 && editor->getHeight() == 730, "open window is 1000 x 730");
                             check(processor->advOpen.load(), "panel state stored in the processor");
                             check(editor->advancedToggle().getButtonText() == utf8("詳細設定 ▲"), "open button text");
                             bool allVisible = editor->resetAdvancedButton().isVisible();
                             for (const auto& row : editor->advancedRows())
                                 allVisible = allVisible && row->slider.isVisible() && row->nameLabel.isVisible()
                                              && row->valueLabel.isVisible();
                             check(allVisible, "rows and reset button visible when open");
                             check(editor->advancedRows()[1]->slider.getBounds() == juce::Rectangle<int>(44, 508, 207, 20),
                                   "row 1 slider placed");
                             check(editor->tipZone(2).getY() == 664, "status tip zones follow the open height");
                             const auto image = snapshot("editor_open.png");
                             checkWindowShowsAudio(image, "open");
                             check(share(image, {44, 394, 900, 22}, isBright) > 0.01, "group titles drawn");
                         }});
        steps.push_back({"advanced rows", 0, [this] {
                             auto& s = processor->engine.settings;
                             auto& rows = editor->advancedRows();
                             // The synchronous notification runs the slider's callbacks before
                             // setValue returns, so the stored value and the label can be checked
                             // on the next line. The top position, 61, stands for "MAX" and stores
                             // 100, while 30 is stored unchanged.
                             rows[0]->slider.setValue(61.0, juce::sendNotificationSync);
                             check(s.capDb.load() == 100.0f && rows[0]->valueLabel.getText() == "MAX", "cap top is MAX, stores 100");
                             rows[0]->slider.setValue(30.0, juce::sendNotificationSync);
                             check(s.capDb.load() == 30.0f, "cap 30 stored");
                             check(editor->knob(0).valueLabel.getText() == "30 dB", "CLEAN text follows the cap: "
                                                                                     + editor->knob(0).valueLabel.getText());
                             rows[1]->slider.setValue(41.0, juce::sendNotificationSync);
                             check(s.pfAmount.load() == 0.41f && rows[1]->valueLabel.getText() == "41 %", "post-filter 41 % stores 0.41");
                             rows[10]->slider.setValue(0.7, juce::sendNotificationSync);
                             check(s.lipOn.load() == 1.0f && rows[10]->valueLabel.getText() == "ON", "lip switch snaps to ON");
                             check(rows[4]->slider.getDoubleClickReturnValue() == -5.0, "threshold double-click default -5");
                             check(editor->knob(0).slider.getDoubleClickReturnValue() == 100.0
                                       && editor->knob(1).slider.getDoubleClickReturnValue() == 0.0
                                       && editor->knob(2).slider.getDoubleClickReturnValue() == 0.0,
                                   "knob double-click defaults 100 / 0 / 0");
                             editor->resetAdvancedButton().triggerClick();
                         }});
        steps.push_back({"after reset", 300, [this] {
                             auto& s = processor->engine.settings;
                             auto& rows = editor->advancedRows();
                             check(s.capDb.load() == 100.0f && s.pfAmount.load() == 0.4f && s.lipOn.load() == 0.0f,
                                   "reset stores the defaults");
                             check(rows[0]->valueLabel.getText() == "MAX" && rows[1]->valueLabel.getText() == "40 %"
                                       && rows[10]->valueLabel.getText() == "OFF",
                                   "rows show the defaults after reset");
                             check(editor->knob(0).valueLabel.getText() == "MAX", "CLEAN text refreshed after reset");

                             s.holdMs.store(5000.0f);  // out of range, as a restored state may be
                             editor->syncAdvancedFromSettings();
                             // Showing a value must not write it back: the slider stops at its
                             // maximum of 1000 while the setting keeps 5000.
                             check(rows[6]->slider.getValue() == 1000.0 && s.holdMs.load() == 5000.0f,
                                   "out-of-range value shown clamped, stored value untouched");
                             // Removes the out-of-range value so that later steps start from the
                             // defaults.
                             processor->resetAdvanced();
                             editor->syncAdvancedFromSettings();

                             processor->apvts.getParameter("bypass")->setValueNotifyingHost(1.0f);
                         }});
        steps.push_back({"bypass from host", 200, [this] {
                             // The button shows processing, the inverse of the bypass parameter:
                             // bypass 1 means button off.
                             check(!editor->power().getToggleState(), "host bypass turns the power button off");
                             editor->power().triggerClick();
                         }});
        steps.push_back({"power click", 200, [this] {
                             check(editor->power().getToggleState()
                                       && processor->apvts.getRawParameterValue("bypass")->load() < 0.5f,
                                   "power click clears bypass");
                             editor->listenToggle().triggerClick();
                         }});
        steps.push_back({"listen on, reopen", 200, [this] {
                             check(processor->engine.settings.listenRemoved.load() == 1.0f, "listen button stores 1");
                             // The second editor is a new object, so whatever it shows must come
                             // from state kept outside the first. The panel has been open since
                             // the "open panel" step, hence the height of 730.
                             closeEditor();
                             openEditor();
                             check(editor->listenToggle().getToggleState(), "listen state kept across reopening");
                             check(editor->getHeight() == 730, "panel state kept across reopening");
                             editor->listenToggle().triggerClick();
                         }});
        steps.push_back({"listen off, close panel", 200, [this] {
                             check(processor->engine.settings.listenRemoved.load() == 0.0f, "listen button stores 0");
                             // Called directly instead of through the button, so the new size can
                             // be checked at once.
                             editor->setAdvancedOpen(false);
                             check(editor->getHeight() == 400 && !editor->resetAdvancedButton().isVisible(),
                                   "closing the panel shrinks the window and hides the rows");
                             saveTooltip();
                             closeEditor();
                         }});
        // Visible windows while audio runs: nothing may allocate on the audio thread. Their painting
        // grows the renderer's glyph cache until it holds every glyph drawn, so memory is measured
        // with windows that have a peer but are not shown: everything the editor owns is built and
        // torn down, its timer runs, and the count must come back exactly.
        for (int cycle = 0; cycle < 40; ++cycle) {
            // Cycles 0 to 19 are visible and 20 to 39 hidden. The first five hidden ones, 20 to
            // 24, run before the count is taken.
            const bool visible = cycle < 20;
            // Queued ahead of cycle 25's open step, so the reading is taken with no editor alive
            // and covers cycles 25 to 39, 15 in all.
            if (cycle == 25)
                steps.push_back({"measure", 100, [this] { liveAtStart = liveBlocks.load(); }});
            steps.push_back({"open", 30, [this, cycle, visible] {
                                 // Alternates the stored panel state, so both the closed and the
                                 // open layout are built and torn down. The cycle number is
                                 // captured by value because the step runs long after this loop
                                 // has ended.
                                 processor->advOpen = (cycle % 2) == 1;
                                 openEditor(visible);
                             }});
            // Leaves the window open for at least 120 ms, about three ticks of the editor's 30 Hz
            // timer.
            steps.push_back({"close", 120, [this] { closeEditor(); }});
        }
        steps.push_back({"finish", 300, [this] {
                             // One block lost per window would show as 15, far above the limit of
                             // 2.
                             const long growth = liveBlocks.load() - liveAtStart;
                             check(growth <= 2, "15 open/close cycles leave no memory behind (" + juce::String(growth)
                                                    + " blocks)");
                             // Covers the whole run, from the first block on, not just the open
                             // and close cycles.
                             check(audioThreadAllocations.load() == 0,
                                   "audio thread never allocated (" + juce::String(audioThreadAllocations.load()) + ")");
                             std::printf("audio blocks %ld, worst block %.3f ms\n", audio->blocks(), audio->worstBlockMs());
                             setApplicationReturnValue(failures == 0 ? 0 : 1);
                             std::printf("%d failure(s)\n", failures);
                             quit();
                         }});
    }

    // Draws the tooltip with a look-and-feel of its own, so no editor or pointer is needed. Only
    // the size of the computed bounds is used; their position has no meaning in the image.
    void saveTooltip()
    {
        NimbusLookAndFeel lnf;
        const juce::String tip = utf8("話している間だけ抑制を弱めます。こもる・語尾が消えるときは30〜50%。"
                                      "上げると話しながらの打鍵が残りやすくなります。");
        const auto r = lnf.getTooltipBounds(tip, {100, 100}, {0, 0, 1000, 730});
        juce::Image image(juce::Image::ARGB, r.getWidth(), r.getHeight(), true);
        juce::Graphics g(image);
        lnf.drawTooltip(g, tip, r.getWidth(), r.getHeight());
        juce::FileOutputStream stream(outDir.getChildFile("tooltip.png"));
        // Rewinding and truncating replaces an earlier file, since the stream opens at its end.
        stream.setPosition(0);
        stream.truncate();
        juce::PNGImageFormat().writeImageToStream(image, stream);
    }

    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (next >= steps.size())
            return;
        // Zero means the wait hasn't begun. It starts at the first tick after the previous step,
        // so time spent inside that step doesn't count.
        if (stepStarted == 0)
            stepStarted = now;
        // The unsigned subtraction stays correct when the millisecond counter wraps round. A wait
        // of 0 lets the step run on this same tick.
        if ((int) (now - stepStarted) < steps[next].waitMs)
            return;
        // The index and the start time are moved on before the step runs, so a tick arriving while
        // it runs can't start it again. The reference stays valid because the list no longer
        // grows.
        auto& step = steps[next++];
        stepStarted = 0;
        step.run();
    }

    juce::File outDir;
    std::unique_ptr<CalyxNRProcessor> processor;
    std::unique_ptr<AudioThread> audio;
    std::unique_ptr<CalyxNREditor> editor;
    std::vector<Step> steps;
    size_t next = 0;
    juce::uint32 stepStarted = 0;
    // Reading of liveBlocks taken just before cycle 25; the last step subtracts it.
    long liveAtStart = 0;
    int failures = 0;
};

// Supplies the program's entry point and runs the message loop; the process ends with the value
// given to setApplicationReturnValue.
START_JUCE_APPLICATION(ScreenshotHost)
