// Streaming runtime benchmark: the three suppression networks of a model archive, one frame per run,
// single thread, with float32 weights (the reference), bfloat16 and 8-bit weights, measured in turn
// in the same run. Prints microseconds per frame, x real time (10 ms frames), GFLOP/s against a
// measured single-core FMA peak, allocations per frame, worst over median, the formats' ratios, and
// a per-operator profile. With --onnxruntime SCRIPT it also runs ONNX Runtime on the same networks
// (see compare_with_onnxruntime.sh) and prints ours / theirs.
//
//   nimbus_runtime_bench [archive.tar.gz] [--frames N] [--profile] [--onnxruntime CMD]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <immintrin.h>

#include "ModelArchiveFiles.h"
#include "runtime/PlannedNetwork.h"
#include "runtime/kernels/KernelSet.h"

namespace {
// Constant-initialised, so it is ready before any static constructor allocates through the
// operator new below.
std::atomic<long> gAllocations{0};
}

// Replaces the global operator new to count allocations from the whole program, libraries using it
// included; direct malloc calls are not counted. A request for 0 bytes becomes 1, because
// malloc(0) may return null and would then be mistaken for running out of memory.
void* operator new(std::size_t n) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kFrameSeconds = 0.010;  // 480 samples at 48 kHz

// One network in one weight format. net owns the object and plan is a second, non-owning pointer
// to it; moving a Net into the vector leaves that object where it is, so plan stays valid.
struct Net {
    std::string name;
    nrt::WeightStorage weights;
    std::unique_ptr<nrt::StreamingNetwork> net;
    nrt::PlannedNetwork* plan = nullptr;
};

// Describes a network's inputs and outputs from the model's sizes, with kStreamAxis standing in
// the place of the frame axis. With 64 channels and 32 bands, E is 64 * 32 / 4 = 512 and e3 is 64
// channels by 8. Any name other than the first two gets the df_dec.onnx interface. The weight
// format is left for the caller to set.
nrt::NetworkSpec specFor(const std::string& name, int64_t convCh, int64_t nbErb, int64_t nbDf) {
    const int64_t S = nrt::kStreamAxis, E = convCh * nbErb / 4;
    nrt::NetworkSpec s;
    if (name == "enc.onnx") {
        s.inputs = {{"feat_erb", {1, 1, S, nbErb}}, {"feat_spec", {1, 2, S, nbDf}}};
        s.outputs = {"e0", "e1", "e2", "e3", "emb", "c0", "lsnr"};
    } else if (name == "erb_dec.onnx") {
        s.inputs = {{"emb", {1, S, E}}, {"e3", {1, convCh, S, nbErb / 4}}, {"e2", {1, convCh, S, nbErb / 4}},
                    {"e1", {1, convCh, S, nbErb / 2}}, {"e0", {1, convCh, S, nbErb}}};
        s.outputs = {"m"};
        s.reduction = nrt::OutputReduction::MeanOverAxis0;
    } else {
        s.inputs = {{"emb", {1, S, E}}, {"c0", {1, convCh, S, nbDf}}};
        s.outputs = {"coefs"};
    }
    return s;
}

// Looks for a line of the exact form "key = value". The leading newline keeps a key from matching
// the tail of a longer one, but also means that a key on the very first line is not found. The 4
// skips that newline and " = ": for conv_ch the number starts 7 + 4 = 11 characters after the
// match. A missing key gives dflt.
int64_t configValue(const std::string& ini, const std::string& key, int64_t dflt) {
    const size_t p = ini.find("\n" + key + " = ");
    return p == std::string::npos ? dflt : std::atoll(ini.c_str() + p + key.size() + 4);
}

// Measures how many operations per second one core reaches with 256-bit FMAs on registers alone,
// as the yardstick for the networks. The target attribute allows the intrinsics here whatever the
// flags of the rest of the file; the processor must support both extensions.
__attribute__((target("avx2,fma"))) double fmaPeakGflops() {
    // Ten independent FMA chains keep both FMA ports busy despite their latency.
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0, a8 = a0, a9 = a0;
    // With these constants each chain climbs from 0 towards about 0.1, so the values never
    // overflow or become denormal, which could change the speed.
    const __m256 m = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
    const long iters = 10'000'000;
    double best = 0;
    for (int trial = 0; trial < 7; ++trial) {  // the fastest trial is the one least disturbed
    const auto t0 = Clock::now();
    for (long i = 0; i < iters; ++i) {
        a0 = _mm256_fmadd_ps(a0, m, b); a1 = _mm256_fmadd_ps(a1, m, b); a2 = _mm256_fmadd_ps(a2, m, b);
        a3 = _mm256_fmadd_ps(a3, m, b); a4 = _mm256_fmadd_ps(a4, m, b); a5 = _mm256_fmadd_ps(a5, m, b);
        a6 = _mm256_fmadd_ps(a6, m, b); a7 = _mm256_fmadd_ps(a7, m, b); a8 = _mm256_fmadd_ps(a8, m, b);
        a9 = _mm256_fmadd_ps(a9, m, b);
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // Each iteration does 10 FMAs on 8 floats, counted as 2 operations each: 160 in all. Ten
    // million iterations in 0.02 s give 80 GFLOP/s.
    best = std::max(best, double(iters) * 10 * 8 * 2 / s / 1e9);
    }
    __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                               _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(_mm256_add_ps(a6, a7), _mm256_add_ps(a8, a9))));
    // Uses the result so that the compiler cannot drop the timed loop. The sum is positive, so
    // nothing is printed.
    if (_mm256_cvtss_f32(sum) < 0) std::puts("");
    return best;
}

// Fills every input with normally distributed values; the element count is the product of the
// shape's dimensions.
void fillRandom(nrt::StreamingNetwork& n, std::mt19937& rng) {
    std::normal_distribution<float> d;
    for (size_t i = 0; i < n.inputCount(); ++i) {
        int64_t count = 1;
        for (int64_t x : n.inputShape(i)) count *= x;
        for (int64_t k = 0; k < count; ++k) n.input(i)[k] = d(rng);
    }
}

struct Timing {
    double medianUs = 0, worstUs = 0, meanUs = 0;
};

// Times single runs of one network. The generator is seeded afresh on each call, so the three
// weight formats of a network get the same input values. frames must be at least 1, because the
// median and the maximum read an element.
Timing timeNet(Net& n, int frames) {
    std::vector<double> us(static_cast<size_t>(frames));
    std::mt19937 rng(1);
    fillRandom(*n.net, rng);
    // Untimed runs first, so that cold caches and first-use costs stay out of the samples.
    for (int k = 0; k < 50; ++k) n.net->run();
    for (int k = 0; k < frames; ++k) {
        const auto t0 = Clock::now();
        n.net->run();
        us[size_t(k)] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    Timing t;
    // Averages before sorting only by habit of order; the median and the worst below do need the
    // sorted samples.
    for (double u : us) t.meanUs += u / frames;
    std::sort(us.begin(), us.end());
    t.medianUs = us[us.size() / 2];
    t.worstUs = us.back();
    return t;
}

/// ONNX Runtime's time per call for one network: as measured, and less the caller's per-call cost
/// for the network's inputs and outputs (measured on an identity model with the same interface).
struct OrtTiming {
    double workUs = 0, rawUs = 0;
};

/// Runs the ONNX Runtime side; false when it failed or left out a network.
bool runOnnxRuntime(const std::string& cmd, std::map<std::string, OrtTiming>& r) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char line[1024];
    while (std::fgets(line, sizeof line, p)) {
        std::fputs(line, stdout);
        char name[64];
        OrtTiming t;
        // The width 63 leaves room for the terminator in name. Lines that do not yield all three
        // fields are only echoed.
        if (std::sscanf(line, "RESULT %63s %lf %lf", name, &t.workUs, &t.rawUs) == 3) r[name] = t;
    }
    // pclose comes first so that the child is waited for even when results are missing.
    return pclose(p) == 0 && r.size() == 3;
}

}  // namespace

int main(int argc, char** argv) {
    std::string archive = NIMBUS_DEFAULT_ARCHIVE, ortCmd;
    int frames = 3000;
    bool profile = false;
    for (int k = 1; k < argc; ++k) {
        // Anything that is not a known option, followed by its value where it needs one, is taken
        // as the archive path.
        if (!std::strcmp(argv[k], "--frames") && k + 1 < argc) frames = std::atoi(argv[++k]);
        else if (!std::strcmp(argv[k], "--profile")) profile = true;
        else if (!std::strcmp(argv[k], "--onnxruntime") && k + 1 < argc) ortCmd = argv[++k];
        else archive = argv[k];
    }
    auto members = nimbus::bench::readArchiveMembers(archive);
    // An archive without config.ini yields an empty string here, and the three sizes then take
    // their defaults of 64, 32 and 96.
    const std::string ini(members["config.ini"].begin(), members["config.ini"].end());
    const int64_t convCh = configValue(ini, "conv_ch", 64), nbErb = configValue(ini, "nb_erb", 32),
                  nbDf = configValue(ini, "nb_df", 96);
    std::printf("archive %s: conv_ch %lld, nb_erb %lld, nb_df %lld, embedding %lld\n", archive.c_str(),
                (long long)convCh, (long long)nbErb, (long long)nbDf, (long long)(convCh * nbErb / 4));
    std::printf("kernels: %s; single thread\n", nrt::kernels::selectKernels().name);

    const char* names[] = {"enc.onnx", "erb_dec.onnx", "df_dec.onnx"};
    // Each network with float32, then bfloat16, then 8-bit weights.
    const nrt::WeightStorage formats[] = {nrt::WeightStorage::Float32, nrt::WeightStorage::BFloat16,
                                          nrt::WeightStorage::Int8};
    constexpr int kFormats = 3;
    // Filled format by format, so network k in format f sits at index k + 3 * f. The measuring
    // loop, the table and formatName all rely on this layout.
    std::vector<Net> nets;
    for (auto weights : formats)
        for (const char* name : names) {
            const auto& bytes = members[name];
            nrt::NetworkSpec spec = specFor(name, convCh, nbErb, nbDf);
            spec.weights = weights;
            const auto t0 = Clock::now();
            Net n{name, weights, nrt::StreamingNetwork::build(bytes.data(), bytes.size(), spec)};
            n.plan = dynamic_cast<nrt::PlannedNetwork*>(n.net.get());
            std::printf("%-13s %-8s load %6.1f ms, %3zu steps, arena %6.1f KiB, state %6.1f KiB, %.2f MFLOP/frame\n",
                        name, n.plan->weightsName(), std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                        n.plan->stepCount(), double(n.plan->arenaBytes()) / 1024,
                        double(n.plan->stateFloats() * 4) / 1024, n.plan->flopsPerRun() / 1e6);
            nets.push_back(std::move(n));
        }
    // The format number is part of the key because the same network name occurs once per weight
    // format.
    auto key = [](const Net& n) { return n.name + " " + std::to_string(int(n.weights)); };

    const double peak = fmaPeakGflops();
    // Every format of a network one after the other, in two rounds with the order reversed, so that
    // none profits from a quieter moment of a busy machine; per format the slower round counts.
    auto measure = [&](std::map<std::string, Timing>& out) {
        std::map<std::string, Timing> a, b;
        for (size_t k = 0; k < 3; ++k) {
            // Each round takes half the frames: 3000 gives two rounds of 1500. The round with the
            // higher median is kept whole, so its mean and worst time come from the same samples
            // as its median.
            for (int f = 0; f < kFormats; ++f) a[key(nets[k + 3 * f])] = timeNet(nets[k + 3 * f], frames / 2);
            for (int f = kFormats - 1; f >= 0; --f) b[key(nets[k + 3 * f])] = timeNet(nets[k + 3 * f], frames / 2);
        }
        for (auto& [k, t] : a) out[k] = b[k].medianUs > t.medianUs ? b[k] : t;
    };
    // second stays empty unless ONNX Runtime was run, which is why the table checks count before
    // reading it.
    std::map<std::string, Timing> first, second;
    measure(first);
    std::map<std::string, OrtTiming> ort;
    if (!ortCmd.empty()) {
        std::printf("\nONNX Runtime side (same networks with explicit history and state inputs/outputs):\n");
        if (!runOnnxRuntime(ortCmd, ort)) {
            std::fprintf(stderr, "the ONNX Runtime side failed\n");
            return 1;
        }
        measure(second);  // ours again after theirs, so both see the same machine state
    }

    // Taken after the timed runs, so allocations made while loading or on first use are not
    // counted. The figure adds up all nine networks, three in each of three formats: one
    // allocation in every run would show as 9.00.
    const long allocBefore = gAllocations.load();
    for (auto& n : nets)
        for (int k = 0; k < 100; ++k) n.net->run();
    const double allocsPerFrame = double(gAllocations.load() - allocBefore) / 100.0;

    std::printf("\n%-13s %-8s %10s %10s %12s %10s %10s %10s\n", "network", "weights", "median us", "mean us",
                "worst/median", "GFLOP/s", "vs f32", "ONNX RT us");
    double total[kFormats] = {}, totalFlops = 0, totalOrt = 0, totalOrtRaw = 0;
    for (size_t k = 0; k < nets.size(); ++k) {
        const Net& n = nets[k];
        const int format = int(k / 3);
        // With a comparison, ours is measured before and after ONNX Runtime; the slower of the two counts.
        Timing t = first[key(n)];
        if (second.count(key(n)) && second[key(n)].medianUs > t.medianUs) t = second[key(n)];
        // The float32 time of the same network, chosen by the same slower-of-two rule as t, so the
        // float32 rows show exactly 1.000 in the "vs f32" column.
        Timing ref = first[key(nets[k % 3])];
        if (second.count(key(nets[k % 3])) && second[key(nets[k % 3])].medianUs > ref.medianUs) ref = second[key(nets[k % 3])];
        // Operations per microsecond divided by 1000 are GFLOP/s: 2 million operations in 100 us
        // make 20.
        const double gf = n.plan->flopsPerRun() / (t.medianUs * 1e3);
        std::string o = ort.count(n.name) ? std::to_string(ort[n.name].workUs) : "-";
        std::printf("%-13s %-8s %10.1f %10.1f %12.1f %10.2f %10.3f %10s\n", n.name.c_str(), n.plan->weightsName(),
                    t.medianUs, t.meanUs, t.worstUs / t.medianUs, gf, t.medianUs / ref.medianUs, o.c_str());
        total[format] += t.medianUs;
        // Operations and ONNX Runtime times belong to the network, not to our weight format, so
        // they are added in the float32 pass only; otherwise they would count three times.
        if (format == 0) {
            totalFlops += n.plan->flopsPerRun();
            if (ort.count(n.name)) {
                totalOrt += ort[n.name].workUs;
                totalOrtRaw += ort[n.name].rawUs;
            }
        }
    }
    auto formatName = [&](int format) { return nets[size_t(3 * format)].plan->weightsName(); };
    // A frame lasts 10,000 us, so a total of 500 us is 20 x real time.
    for (int format = 0; format < kFormats; ++format)
        std::printf("\nall three networks, %s weights: %.1f us per frame, %.1f x real time, %.2f GFLOP/s = %.1f %% of the "
                    "measured single-core FMA peak (%.1f GFLOP/s)",
                    formatName(format), total[format], kFrameSeconds * 1e6 / total[format],
                    totalFlops / (total[format] * 1e3), 100.0 * totalFlops / (total[format] * 1e3) / peak, peak);
    // Indices 0, 1 and 2 follow the order of the formats array: float32, bfloat16, int8.
    std::printf("\nbfloat16 / float32 weights: %.3f; int8 / float32: %.3f; int8 / bfloat16: %.3f\n", total[1] / total[0],
                total[2] / total[0], total[2] / total[1]);
    std::printf("allocations per frame: %.2f\n", allocsPerFrame);
    if (!ort.empty()) {
        std::printf("ONNX Runtime: %.1f us per frame as called from Node.js; %.1f us after the per-call cost of each\n"
                    "  network's inputs and outputs (an identity model with the same interface, timed the same way).\n"
                    "  Same weights, histories and GRU states as explicit inputs/outputs, static shapes, 1 thread.\n",
                    totalOrtRaw, totalOrt);
        // Below 1 means ours is faster: 400 us against 1000 us prints 0.400 and 2.50x.
        for (int format = 0; format < kFormats; ++format)
            std::printf("  ours (%s weights) / ONNX Runtime = %.3f corrected (ours %.2fx faster), %.3f raw (%.2fx)\n",
                        formatName(format), total[format] / totalOrt, totalOrt / total[format],
                        total[format] / totalOrtRaw, totalOrtRaw / total[format]);
        std::printf("  ours = the slower of our runs before and after\n");
    }

    if (profile) {
        for (auto& n : nets) {
            std::vector<double> ns(n.plan->stepCount(), 0.0);
            for (int k = 0; k < 500; ++k) n.plan->runProfiled(ns);
            std::map<std::string, double> byOp;
            for (size_t s = 0; s < ns.size(); ++s) {
                const std::string& l = n.plan->stepLabel(s);
                // The operator is the label up to its first space, or the whole label when it has
                // none. Step times are in nanoseconds and are added up here in microseconds.
                byOp[l.substr(0, l.find(' '))] += ns[s] / 1e3;
            }
            std::printf("\nprofile %s, %s weights (fastest us per frame by operator):\n", n.name.c_str(),
                        n.plan->weightsName());
            for (auto& [op, us] : byOp) std::printf("  %-14s %8.2f\n", op.c_str(), us);
            std::vector<size_t> idx(ns.size());
            for (size_t s = 0; s < idx.size(); ++s) idx[s] = s;
            // Sorts indices rather than the times themselves, so that each time can still be
            // matched with its step's label.
            std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return ns[a] > ns[b]; });
            std::printf("  slowest steps:\n");
            for (size_t s = 0; s < std::min<size_t>(12, idx.size()); ++s)
                std::printf("    %-50s %8.2f\n", n.plan->stepLabel(idx[s]).c_str(), ns[idx[s]] / 1e3);
        }
    }
    return 0;
}
