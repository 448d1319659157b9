// A player and a recorder for the tests of nimbus-mic on a private PipeWire server, where no
// session manager gives ordinary streams their ports: two filter nodes whose ports exist at once.
//
//   mic_test_peer [--play FILE] [--record FILE --seconds S] [--player-name NAME]
//
// The player ("nimbus-test-player", port "output_MONO") plays silence until the program gets
// SIGUSR1 (so that links can be made while it runs), then FILE's first channel, sample for sample
// at the server's rate, then silence again.
// The recorder ("nimbus-test-recorder", ports "input_dry" and "input_wet") records S seconds from
// its first cycle into a two-channel float WAV, prints "start P xruns N at Q" (the server clock
// position of its first sample, the cycles it did not get and where the first was), then ends.
// With --play alone it runs until SIGTERM.
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <sndfile.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Peer {
    pw_main_loop* loop = nullptr;
    spa_source* done = nullptr;
    std::vector<float> play;
    size_t playPos = 0;
    void* playPort = nullptr;
    void* dryPort = nullptr;
    void* wetPort = nullptr;
    std::vector<float> rec;  // interleaved dry, wet
    size_t recFrames = 0, recWanted = 0;
    int rate = 0;
    uint64_t start = 0, next = 0;  // clock positions: of the first recorded sample, expected next
    uint64_t xruns = 0, firstXrunAt = 0;
    std::atomic<bool> finished{false};
};

std::atomic<bool> playing{false};

void playProcess(void* d, spa_io_position* pos) {
    auto* p = static_cast<Peer*>(d);
    const uint32_t n = pos->clock.duration;
    auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(p->playPort, n));
    if (!out) return;
    const bool on = playing.load();
    for (uint32_t i = 0; i < n; ++i) out[i] = on && p->playPos < p->play.size() ? p->play[p->playPos++] : 0.0f;
}

void recordProcess(void* d, spa_io_position* pos) {
    auto* p = static_cast<Peer*>(d);
    const uint32_t n = pos->clock.duration;
    const auto* dry = static_cast<const float*>(pw_filter_get_dsp_buffer(p->dryPort, n));
    const auto* wet = static_cast<const float*>(pw_filter_get_dsp_buffer(p->wetPort, n));
    if (p->rate == 0) {
        p->rate = int(pos->clock.rate.denom);
        p->start = pos->clock.position;
    } else if (pos->clock.position != p->next && p->recFrames < p->recWanted && p->xruns++ == 0) {
        p->firstXrunAt = p->next;
    }
    p->next = pos->clock.position + n;
    for (uint32_t i = 0; i < n && p->recFrames < p->recWanted; ++i, ++p->recFrames) {
        p->rec[2 * p->recFrames] = dry ? dry[i] : 0.0f;
        p->rec[2 * p->recFrames + 1] = wet ? wet[i] : 0.0f;
    }
    if (p->recFrames >= p->recWanted && !p->finished.exchange(true))
        pw_loop_signal_event(pw_main_loop_get_loop(p->loop), p->done);
}

pw_filter* makeNode(pw_core* core, const char* name, const pw_filter_events* events, Peer* peer) {
    static spa_hook hooks[2];
    static int used = 0;
    pw_filter* f = pw_filter_new(core, name,
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Duplex",
                                                   PW_KEY_NODE_NAME, name, nullptr));
    pw_filter_add_listener(f, &hooks[used++], events, peer);
    return f;
}

void* addPort(pw_filter* f, pw_direction dir, const char* name) {
    return pw_filter_add_port(f, dir, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                              pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                name, nullptr),
                              nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string playPath, recPath, playerName = "nimbus-test-player";
    double seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--play") playPath = argv[i + 1];
        else if (a == "--record") recPath = argv[i + 1];
        else if (a == "--seconds") seconds = std::stod(argv[i + 1]);
        else if (a == "--player-name") playerName = argv[i + 1];
        else { std::fprintf(stderr, "mic_test_peer: unknown option %s\n", argv[i]); return 2; }
    }

    Peer peer;
    if (!playPath.empty()) {
        SF_INFO info{};
        SNDFILE* f = sf_open(playPath.c_str(), SFM_READ, &info);
        if (!f) { std::fprintf(stderr, "mic_test_peer: cannot read %s\n", playPath.c_str()); return 3; }
        std::vector<float> all(size_t(info.frames) * size_t(info.channels));
        sf_readf_float(f, all.data(), info.frames);
        sf_close(f);
        for (sf_count_t i = 0; i < info.frames; ++i) peer.play.push_back(all[size_t(i) * size_t(info.channels)]);
    }
    if (!recPath.empty()) {
        peer.recWanted = size_t(seconds * 48000.0);  // at most; the server's rate is not known yet
        peer.rec.assign(2 * peer.recWanted, 0.0f);
    }

    std::signal(SIGUSR1, [](int) { playing.store(true); });
    pw_init(&argc, &argv);
    peer.loop = pw_main_loop_new(nullptr);
    pw_loop* l = pw_main_loop_get_loop(peer.loop);
    peer.done = pw_loop_add_event(l, [](void* d, uint64_t) { pw_main_loop_quit(static_cast<Peer*>(d)->loop); },
                                  &peer);
    auto quit = [](void* d, int) { pw_main_loop_quit(static_cast<Peer*>(d)->loop); };
    pw_loop_add_signal(l, SIGINT, quit, &peer);
    pw_loop_add_signal(l, SIGTERM, quit, &peer);
    pw_context* context = pw_context_new(l, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    pw_core* core = pw_context_connect(context, nullptr, 0);
    if (!core) { std::fprintf(stderr, "mic_test_peer: no server\n"); return 6; }

    pw_filter_events playEvents{};
    playEvents.version = PW_VERSION_FILTER_EVENTS;
    playEvents.process = playProcess;
    pw_filter_events recEvents{};
    recEvents.version = PW_VERSION_FILTER_EVENTS;
    recEvents.process = recordProcess;

    pw_filter *player = nullptr, *recorder = nullptr;
    if (!playPath.empty()) {
        player = makeNode(core, playerName.c_str(), &playEvents, &peer);
        peer.playPort = addPort(player, PW_DIRECTION_OUTPUT, "output_MONO");
        pw_filter_connect(player, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
    }
    if (!recPath.empty()) {
        recorder = makeNode(core, "nimbus-test-recorder", &recEvents, &peer);
        peer.dryPort = addPort(recorder, PW_DIRECTION_INPUT, "input_dry");
        peer.wetPort = addPort(recorder, PW_DIRECTION_INPUT, "input_wet");
        pw_filter_connect(recorder, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
    }
    pw_main_loop_run(peer.loop);
    if (player) pw_filter_destroy(player);
    if (recorder) pw_filter_destroy(recorder);

    int status = 0;
    if (!recPath.empty()) {
        // Recorded at the server's rate: keep `seconds` of it.
        const size_t frames = std::min(peer.recFrames, size_t(seconds * peer.rate));
        SF_INFO info{};
        info.samplerate = peer.rate > 0 ? peer.rate : 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(recPath.c_str(), SFM_WRITE, &info);
        // Where the recording starts on the server's clock, and the cycles it did not get.
        std::printf("start %llu xruns %llu at %llu\n", (unsigned long long)peer.start, (unsigned long long)peer.xruns,
                    (unsigned long long)peer.firstXrunAt);
        if (!f) { std::fprintf(stderr, "mic_test_peer: cannot write %s\n", recPath.c_str()); status = 5; }
        else {
            sf_writef_float(f, peer.rec.data(), sf_count_t(frames));
            sf_close(f);
        }
        if (!peer.finished.load()) status = 7;  // stopped before the recording was complete
    }
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(peer.loop);
    pw_deinit();
    return status;
}
