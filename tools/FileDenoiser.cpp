/*
 * Takes one sound file through the engine: it opens the input, prepares a fresh engine, then loops
 * over fixed-size blocks that are mixed to mono, processed in place and copied to every output
 * channel. After the input ends, silence is fed in until the delayed rest of the signal has come
 * out. The output is committed only when the loop has finished and the latency is confirmed
 * unchanged. Each run builds its own reader, engine and writer and shares only the constant
 * options with other runs.
 */
#include "tools/FileDenoiser.h"

#include "engine/NrEngine.h"
#include "tools/CliError.h"
#include "tools/SettingKeys.h"
#include "tools/SoundFileReader.h"
#include "tools/SoundFileWriter.h"
#include "tools/SoundFormat.h"
#include "tools/Spectrogram.h"
#include "tools/SpectrogramPng.h"
#include "tools/StrengthToDb.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace {

/// Processor time of the calling thread: a file is processed on one thread from start to end,
/// while others may be busy with other files.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

}  // namespace

// Checking the model path here reports a missing archive before any sound file is opened.
FileDenoiser::FileDenoiser(const CliOptions& options) : options_(options) { checkModelFile(options.modelPath); }

// 10 ms, rounded to whole samples and at least 1: 44100 Hz gives 441.
int FileDenoiser::defaultBlock(int sampleRate) { return std::max(1, int(std::lround(sampleRate * 0.01))); }

DenoiseReport FileDenoiser::run(const std::string& input, const std::string& output, int outputMajor,
                                const Progress& progress) const {
    SoundFileReader reader(input);
    const int rate = reader.sampleRate();
    const int channels = reader.channels();
    const int major = outputMajor ? outputMajor : (reader.format() & SF_FORMAT_TYPEMASK);
    const int format = outputFormatFor(reader.format(), major, rate, channels);

    auto engine = std::make_unique<NrEngine>();
    // Stored in the order given, so a repeated key keeps its last value. The keys were checked
    // when the options were parsed.
    for (const auto& [key, value] : options_.settings) (engine->settings.*findSettingField(key)).store(value);
    engine->settings.listenRemoved.store(options_.listenRemoved ? 1.0f : 0.0f);

    const int block = options_.block > 0 ? options_.block : defaultBlock(rate);
    engine->prepare(double(rate), block, options_.modelPath);
    checkEngineLoadedModel(*engine, options_.modelPath);
    const int latency = engine->totalLatency;

    // The processor's argument rules: bypass passes the input through at the same latency.
    const bool bypass = options_.bypass;
    const bool listen = !bypass && options_.listenRemoved;
    // Percent becomes a share: 20 gives 0.2. Bypass forces 1.0, the unprocessed signal alone, and
    // overrides --listen-removed above.
    const float mix = bypass ? 1.0f : options_.mixPercent * 0.01f;
    const float lift = bypass ? 0.0f : options_.liftDb;
    const float atten = strengthToDb(options_.strength, engine->settings.capDb.load());

    const int64_t announced = reader.frames();
    const int64_t skip = options_.keepLatency ? 0 : latency;
    std::optional<Spectrogram> inSpec, outSpec;
    if (!options_.spectrogramPath.empty()) {
        inSpec.emplace(announced, rate);
        // The output is longer than the input by the latency when that is kept, and equally long
        // otherwise.
        outSpec.emplace(announced + latency - skip, rate);
    }

    // Created after the model check, so a model that fails to load ends the run before the output
    // is touched.
    SoundFileWriter writer(output, format, rate, channels);
    std::vector<float> inFrames(size_t(block) * size_t(channels));
    std::vector<float> outFrames(size_t(block) * size_t(channels));
    std::vector<float> mono(static_cast<size_t>(block));

    // The clocks start after the engine is prepared: the reported speed leaves out model loading
    // but includes reading, writing and the commit.
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = threadCpuSeconds();
    int64_t read = 0;          // input frames read
    int64_t produced = 0;      // engine output samples
    int64_t written = 0;       // output frames written
    bool atEnd = false;
    double inSquares = 0.0, outSquares = 0.0;
    int lastPercent = -1;
    const float channelScale = 1.0f / float(channels);

    while (true) {
        int got = 0;
        if (!atEnd) {
            got = int(reader.read(inFrames.data(), block));
            // A short read marks the end. An input that fills its last block exactly is noticed
            // one round later, when the read returns 0.
            if (got < block) atEnd = true;
            read += got;
        }
        if (atEnd && read == 0) throw CliError(kExitInput, "cannot process '" + input + "': it holds no audio");
        // The length is counted from the frames actually read, not the announced ones. Until the
        // end is reached there is no limit.
        const int64_t total = atEnd ? read + latency - skip : INT64_MAX;  // output frames to write
        if (written >= total) break;

        for (int i = 0; i < got; ++i) {
            float s = 0.0f;
            for (int c = 0; c < channels; ++c) s += inFrames[size_t(i) * size_t(channels) + size_t(c)];
            // Channels are averaged rather than summed, so identical channels keep their level.
            mono[size_t(i)] = channels > 1 ? s * channelScale : s;
            inSquares += double(mono[size_t(i)]) * mono[size_t(i)];
        }
        // Must come before process(), which overwrites mono with the result.
        if (inSpec) inSpec->push(mono.data(), got);
        // Clears what the previous block left behind the new samples. Once the input is used up,
        // this makes the whole block silent and pushes the delayed signal out.
        std::fill(mono.begin() + got, mono.end(), 0.0f);

        engine->process(mono.data(), block, atten, mix, lift, listen);

        // Engine sample k is output frame k - skip.
        const int64_t first = std::max<int64_t>(0, skip - produced);
        // With block 480, latency and skip 960 and 1000 input frames, the first two blocks write
        // nothing, since first is 960 and then 480. The next two write 480 frames each and the
        // fifth only the remaining 40.
        const int64_t last = first + std::min<int64_t>(block - first, total - written);
        produced += block;
        if (last > first) {
            const int n = int(last - first);
            const float* y = mono.data() + first;
            for (int i = 0; i < n; ++i) {
                outSquares += double(y[i]) * y[i];
                for (int c = 0; c < channels; ++c) outFrames[size_t(i) * size_t(channels) + size_t(c)] = y[i];
            }
            if (outSpec) outSpec->push(y, n);
            writer.write(outFrames.data(), n);
            written += n;
        }

        if (progress && announced > 0) {
            // Capped at 100 because a file may hold more frames than it announced. The callback
            // runs only when the whole percentage changes, not for every block.
            const int percent = int(std::min<int64_t>(100, written * 100 / (announced + latency - skip)));
            if (percent != lastPercent) progress(percent * 0.01);
            lastPercent = percent;
        }
    }
    if (engine->totalLatency != latency)  // blocks of the prepared size never change it
        throw CliError(kExitInternal, "the engine changed its latency while processing '" + input + "'");
    // Any exception thrown earlier leaves this function without committing the output.
    writer.commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpuSeconds = threadCpuSeconds() - cpu0;

    // Both spectrograms are created together, so testing one covers the other.
    if (inSpec) {
        inSpec->finish();
        outSpec->finish();
        namespace fs = std::filesystem;
        const std::string what = bypass ? "output (bypass)" : listen ? "removed (--listen-removed)" : "output";
        writeSpectrogramPng(options_.spectrogramPath, *inSpec, "input: " + fs::path(input).filename().string(),
                            *outSpec, what + ": " + fs::path(output).filename().string());
    }

    DenoiseReport r;
    r.frames = read;
    r.sampleRate = rate;
    r.channels = channels;
    r.block = block;
    r.latency = latency;
    r.latencyKept = options_.keepLatency;
    r.processSeconds = seconds;
    r.cpuSeconds = cpuSeconds;
    // Compares the energy of the output with that of the mono input: half the energy gives about
    // -3 dB. The small constant keeps the logarithm finite for a silent output, and a silent input
    // reports 0.
    r.levelChangeDb = inSquares > 0.0 ? 10.0 * std::log10((outSquares + 1e-12) / inSquares) : 0.0;
    return r;
}
