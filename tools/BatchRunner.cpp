/*
 * Spreads a list of files over a few threads that draw job numbers from a shared counter until
 * none are left or a fatal error sets the stop flag. The calling thread works alongside the
 * helpers. Progress, results and errors come together under one mutex, which also keeps bar and
 * text output from mixing. Ordinary failures become a status per job, while fatal ones are kept
 * and rethrown after all threads have joined.
 */
#include "tools/BatchRunner.h"

#include "tools/CliError.h"
#include "tools/ProgressBar.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>

namespace {

void printSummary(const Job& job, const DenoiseReport& r) {
    const double seconds = double(r.frames) / r.sampleRate;
    const double speed = r.processSeconds > 0 ? seconds / r.processSeconds : 0.0;
    const double cpuSpeed = r.cpuSeconds > 0 ? seconds / r.cpuSeconds : 0.0;
    // Processor time shows the speed on a busy machine, where the wall clock mostly shows the wait.
    std::printf("%s -> %s: %.2f s, %d Hz, %d ch, %.1fx real time (%.1fx of processor time), level %+.1f dB, "
                "latency %d samples %s\n",
                job.input.c_str(), job.output.c_str(), seconds, r.sampleRate, r.channels, speed, cpuSpeed,
                r.levelChangeDb, r.latency, r.latencyKept ? "kept" : "removed");
    // Output to a pipe or file is buffered in blocks; flushing makes each summary appear as its
    // file finishes.
    std::fflush(stdout);
}

std::string batchLabel(size_t done, size_t total) {
    return std::to_string(done) + " of " + std::to_string(total) + " files done";
}

}  // namespace

BatchRunner::BatchRunner(const FileDenoiser& denoiser, int threads, bool quiet)
    : denoiser_(denoiser), threads_(std::max(1, threads)), quiet_(quiet) {}

int BatchRunner::run(const std::vector<Job>& jobs) const {
    const size_t count = jobs.size();
    if (count == 0) return kExitOk;
    const bool batch = count > 1;

    std::mutex mutex;  // guards everything below, stdout and stderr
    ProgressBar bar(batch ? batchLabel(0, count) : std::filesystem::path(jobs[0].input).filename().string(), !quiet_);
    std::vector<double> fraction(count, 0.0);
    std::vector<int> status(count, kExitOk);
    size_t done = 0;
    std::exception_ptr fatal;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};

    // The bar shows the mean over the files, whatever their lengths: with four files, one done and
    // one halfway, it is 1.5 / 4 = 0.375. Call with the mutex held.
    auto redraw = [&] { bar.update(std::accumulate(fraction.begin(), fraction.end(), 0.0) / double(count)); };
    auto finished = [&](size_t i) {
        // Failed files count as complete too, otherwise the bar could not reach its end.
        fraction[i] = 1.0;
        ++done;
        if (batch) bar.setLabel(batchLabel(done, count));
    };

    auto work = [&] {
        // fetch_add gives each index to one thread only. Threads that find no work push the
        // counter past count, which just ends their loops.
        for (size_t i; !stop.load() && (i = next.fetch_add(1)) < count;) {
            const Job& job = jobs[i];
            try {
                FileDenoiser::Progress progress;
                if (bar.active())
                    progress = [&, i](double f) {
                        std::lock_guard<std::mutex> lock(mutex);
                        fraction[i] = f;
                        redraw();
                    };
                // Runs without the mutex: the progress callback locks it on this same thread, so
                // holding it here would deadlock.
                const DenoiseReport report = denoiser_.run(job.input, job.output, job.outputMajor, progress);
                std::lock_guard<std::mutex> lock(mutex);
                finished(i);
                bar.clear();
                if (!quiet_) printSummary(job, report);
                if (done < count) redraw();
            } catch (const CliError& e) {
                std::lock_guard<std::mutex> lock(mutex);
                finished(i);
                if (e.code() == kExitModel) {
                    // Only the first fatal error is kept. Files already in progress on other
                    // threads still run to their end.
                    if (!fatal) fatal = std::current_exception();
                    stop = true;
                    continue;
                }
                bar.clear();
                std::fprintf(stderr, "nimbus-nr: error: %s\n", e.what());
                status[i] = e.code();
                if (done < count) redraw();
            } catch (...) {
                // An exception leaving a helper thread's function would terminate the process, so
                // it is carried to the caller instead.
                std::lock_guard<std::mutex> lock(mutex);
                if (!fatal) fatal = std::current_exception();
                stop = true;
            }
        }
    };

    // With 8 threads and 3 jobs this gives 3: two helpers and the caller.
    const int threads = int(std::min<size_t>(size_t(threads_), count));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (auto& h : helpers) h.join();
    bar.clear();

    if (fatal) std::rethrow_exception(fatal);
    // Goes by job order, not finishing order: codes 0, 3, 5 return 3.
    for (int s : status)
        if (s != kExitOk) return s;
    return kExitOk;
}
