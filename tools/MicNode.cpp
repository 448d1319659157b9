/*
 * Offers a virtual microphone on a PipeWire server, links the chosen or default source to its
 * input and passes each cycle of sound through the noise-removal engine. Registry and metadata
 * events fill maps of nodes and ports, and relink() compares these with the current link and
 * repairs it. Slow work stays off the audio thread: the processor's callback signals an event, and
 * onWake() then builds engines and reports latency on the main loop, with a timer repeating it.
 * Lines on standard input reach the same state through handleLine() and applyOptions(), so the
 * main-loop methods share their fields without locks.
 */
#include "tools/MicNode.h"

#include "core/dfnr.h"
#include "engine/NrEngine.h"
#include "tools/CliError.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>
#include <spa/utils/json.h>
#include <spa/utils/result.h>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Also the mark by which findSource() skips this node and other running copies, so a change here
// must keep the published name and that test the same.
constexpr const char* kNodeName = "nimbus_nr_mic";
constexpr const char* kDescription = "Nimbus NR microphone";

// A null dictionary and a missing key both give an empty string, so the registry handlers can
// compare and store properties without null checks.
std::string prop(const spa_dict* props, const char* key) {
    const char* v = props ? spa_dict_lookup(props, key) : nullptr;
    return v ? v : "";
}

/// The "name" of a default-node value such as {"name":"alsa_input.usb-..."}.
std::string nameFromJson(const char* json) {
    // A removed metadata property arrives with a null value; the empty name returned for it makes
    // findSource() treat the default as unset.
    if (!json) return {};
    spa_json it[2];
    spa_json_init(&it[0], json, strlen(json));
    if (spa_json_enter_object(&it[0], &it[1]) <= 0) return {};
    char key[64];
    while (spa_json_get_string(&it[1], key, sizeof key) > 0) {
        char value[512];
        if (strcmp(key, "name") == 0) return spa_json_get_string(&it[1], value, sizeof value) > 0 ? value : "";
        // The value of any other key is skipped whole, which leaves the iterator on the next key.
        // With {"id":7,"name":"mic"} the 7 is skipped here and the second round returns "mic".
        const char* skip;
        if (spa_json_next(&it[1], &skip) <= 0) break;
    }
    return {};
}

}  // namespace

// PipeWire links the hooks into its own lists and keeps pointers to the event tables, so both must
// stay at a fixed address for as long as the objects they listen to. Holding them in one heap
// block gives that, and release() takes the listeners off before the block is freed.
struct MicNode::Pw {
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_hook filterListener{};
    spa_hook linkListener{};
    spa_hook metadataListener{};
    spa_source* wake = nullptr;
    spa_source* timer = nullptr;
    spa_source* stdinSource = nullptr;
    pw_core_events coreEvents{};
    pw_registry_events registryEvents{};
    pw_filter_events filterEvents{};
    pw_proxy_events linkEvents{};
    pw_metadata_events metadataEvents{};
    // Compared in global_remove to notice that the bound metadata object has gone; invalid until
    // one has been bound.
    uint32_t metadataId = SPA_ID_INVALID;
};

// Builds the engine first, then connects. The callback given to processor_ uses loop_ and
// pw_->wake, which exist only once connect() has made them. The rate of 48000 is a starting value:
// when the graph turns out to run at another one, onWake() prepares a matching engine.
MicNode::MicNode(const MicOptions& options)
    : options_(options),
      processor_([](void* self) {
          auto* node = static_cast<MicNode*>(self);
          pw_loop_signal_event(pw_main_loop_get_loop(node->loop_), node->pw_->wake);  // real-time safe
      }, this),
      pw_(std::make_unique<Pw>()) {
    // The model is checked before anything is offered, with nimbus-nr's errors.
    auto engine = MicProcessor::makeEngine(48000.0, options_.modelPath);
    loadedModel_ = options_.modelPath;
    processor_.setOptions(options_);
    processor_.offer(engine);

    // Comes after the model check, so an engine that fails to load throws with no PipeWire state
    // to undo. From here on release() makes the matching pw_deinit() call.
    pw_init(nullptr, nullptr);
    try {
        connect();
    } catch (...) {
        release();  // a constructor that throws gets no destructor
        throw;
    }
}

/// [main thread] The loop, the context, the server connection, the filter node and the registry.
void MicNode::connect() {
    loop_ = pw_main_loop_new(nullptr);
    if (!loop_) throw CliError(kExitInternal, "cannot create a main loop");
    pw_loop* l = pw_main_loop_get_loop(loop_);
    // The client configuration that gives the audio thread real-time priority where allowed.
    context_ = pw_context_new(l, pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context_) throw CliError(kExitInternal, "cannot create a PipeWire context");
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_)
        throw CliError(kExitServer, std::string("cannot connect to the audio server: ") + strerror(errno));

    // The event must exist before the filter is connected, since the audio thread may signal it
    // from its first cycle on. Signalling only wakes the main loop, where onWake() then runs.
    pw_->wake = pw_loop_add_event(l, [](void* d, uint64_t) { static_cast<MicNode*>(d)->onWake(); }, this);
    pw_->timer = pw_loop_add_timer(l, [](void* d, uint64_t) { static_cast<MicNode*>(d)->onTimer(); }, this);
    // The times are in nanoseconds and relative: first after 200 ms, then every 200 ms.
    timespec first{0, 200'000'000}, every{0, 200'000'000};
    pw_loop_update_timer(l, pw_->timer, &first, &every, false);
    // The loop delivers these signals as ordinary callbacks on the main thread, so quitting here
    // is not bound by the limits of a signal handler. No error is recorded, so run() returns
    // normally.
    auto quit = [](void* d, int) { pw_main_loop_quit(static_cast<MicNode*>(d)->loop_); };
    pw_loop_add_signal(l, SIGINT, quit, this);
    pw_loop_add_signal(l, SIGTERM, quit, this);
    // The false argument leaves the descriptor open when the source is destroyed. Hang-up is
    // watched too, so a closed pipe also reaches onStdin().
    pw_->stdinSource = pw_loop_add_io(
        l, STDIN_FILENO, SPA_IO_IN | SPA_IO_HUP,
        false, [](void* d, int, uint32_t) { static_cast<MicNode*>(d)->onStdin(); }, this);

    pw_->coreEvents.version = PW_VERSION_CORE_EVENTS;
    pw_->coreEvents.error = [](void* d, uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<MicNode*>(d);
        // Errors about objects that went away (a link whose source vanished) are expected; only a
        // broken connection ends the program.
        if (id == PW_ID_CORE && res == -EPIPE) {
            std::fprintf(stderr, "nimbus-mic: error: audio server: %s (%s)\n", message, spa_strerror(res));
            self->serverLost_ = true;
            pw_main_loop_quit(self->loop_);
        }
    };
    pw_core_add_listener(core_, &pw_->coreListener, &pw_->coreEvents, this);

    // The filter node: one mono input for the source, one mono output that applications record.
    pw_->filterEvents.version = PW_VERSION_FILTER_EVENTS;
    // Runs on the audio thread, so it must not block or touch the maps and link state of the main
    // loop.
    pw_->filterEvents.process = [](void* d, spa_io_position* position) {
        auto* self = static_cast<MicNode*>(d);
        const uint32_t n = position->clock.duration;
        const uint64_t at = position->clock.position;
        // A small jump forward is a cycle lost; a restarted clock (after a suspend) jumps anywhere.
        if (self->nextPosition_ != 0 && at > self->nextPosition_ &&
            at - self->nextPosition_ < uint64_t(position->clock.rate.denom)) {
            // fetch_add returns the count before the addition, so only the first gap stores its
            // position. If 96000 was expected and 97024 arrives at a 48000 rate, the jump of 1024
            // is below one second and counts as one, however many cycles it spans.
            if (self->xruns_.fetch_add(1) == 0) self->firstXrunAt_.store(self->nextPosition_);
        }
        // Updated before the buffer check, because a cycle without an output buffer was still
        // received and would otherwise look like a gap in the next one.
        self->nextPosition_ = at + n;
        auto* out = static_cast<float*>(pw_filter_get_dsp_buffer(self->outPort_, n));
        if (!out) return;
        // May be null, as when no source is linked; the pointer is handed on as it is and the
        // output is still processed.
        const auto* in = static_cast<const float*>(pw_filter_get_dsp_buffer(self->inPort_, n));
        self->processor_.process(in, out, int(n), int(position->clock.rate.denom));
    };
    // The node gets its id from the server some time after connecting, and relink() does nothing
    // until then. Each state change therefore tries again, which covers ports that were announced
    // before the id was known.
    pw_->filterEvents.state_changed = [](void* d, pw_filter_state, pw_filter_state state, const char* error) {
        auto* self = static_cast<MicNode*>(d);
        if (state == PW_FILTER_STATE_ERROR) {
            std::fprintf(stderr, "nimbus-mic: error: the node failed: %s\n", error ? error : "unknown");
            self->serverLost_ = true;
            pw_main_loop_quit(self->loop_);
        } else {
            self->relink();
        }
    };
    // The media class is what makes applications list the node among their capture devices.
    filter_ = pw_filter_new(
        core_, "nimbus-mic",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Duplex", PW_KEY_MEDIA_ROLE,
                          "Communication", PW_KEY_MEDIA_CLASS, "Audio/Source/Virtual", PW_KEY_NODE_NAME, kNodeName,
                          PW_KEY_NODE_DESCRIPTION, kDescription, PW_KEY_NODE_NICK, kDescription, nullptr));
    if (!filter_) throw CliError(kExitServer, "cannot create the node");
    pw_filter_add_listener(filter_, &pw_->filterListener, &pw_->filterEvents, this);
    // The returned pointer is the port's handle, used later to fetch buffers and, for the output
    // port, to publish its latency. The call takes over the properties, so they are not freed
    // here.
    inPort_ = pw_filter_add_port(filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                 pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                   "input_MONO", PW_KEY_AUDIO_CHANNEL, "MONO", nullptr),
                                 nullptr, 0);
    outPort_ = pw_filter_add_port(filter_, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
                                  pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                                    "capture_MONO", PW_KEY_AUDIO_CHANNEL, "MONO", nullptr),
                                  nullptr, 0);
    if (!inPort_ || !outPort_) throw CliError(kExitServer, "cannot create the node's ports");
    // With this flag the process callback runs directly on the real-time data thread; without it
    // the calls would go through the main loop and wait behind model loading.
    if (pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) < 0)
        throw CliError(kExitServer, "cannot connect the node");

    // Nodes and ports, to find the source and link it whenever it is there.
    pw_->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    // The registry announces what already exists as well as what appears later, and a node and its
    // ports come as separate events. Each one ends in relink(), which makes no link until both
    // ends are known.
    pw_->registryEvents.global = [](void* d, uint32_t id, uint32_t, const char* type, uint32_t,
                                    const spa_dict* props) {
        auto* self = static_cast<MicNode*>(d);
        if (strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            self->nodes_[id] = {prop(props, PW_KEY_NODE_NAME), prop(props, PW_KEY_NODE_DESCRIPTION),
                                prop(props, PW_KEY_OBJECT_SERIAL)};
        } else if (strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            const std::string node = prop(props, PW_KEY_NODE_ID);
            if (node.empty()) return;
            // The owning node's id arrives as text. Monitor ports are recorded as such because
            // they carry what a device plays, and relink() passes over them.
            self->ports_[id] = {uint32_t(std::strtoul(node.c_str(), nullptr, 10)), prop(props, PW_KEY_PORT_DIRECTION) == "out",
                                prop(props, PW_KEY_PORT_MONITOR) == "true", prop(props, PW_KEY_AUDIO_CHANNEL)};
        } else if (strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0 && prop(props, PW_KEY_METADATA_NAME) == "default" &&
                   !self->metadata_) {
            self->metadata_ = static_cast<pw_metadata*>(
                pw_registry_bind(self->registry_, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            self->pw_->metadataId = id;
            self->pw_->metadataEvents.version = PW_VERSION_METADATA_EVENTS;
            // A null key means that all properties of the subject were cleared, so the default is
            // forgotten as well. Other subjects and keys are ignored, and a changed default moves
            // the link at once.
            self->pw_->metadataEvents.property = [](void* d2, uint32_t subject, const char* key, const char*,
                                                    const char* value) {
                auto* me = static_cast<MicNode*>(d2);
                if (subject == PW_ID_CORE && (!key || strcmp(key, "default.audio.source") == 0)) {
                    me->defaultSource_ = key ? nameFromJson(value) : "";
                    me->relink();
                }
                return 0;
            };
            pw_metadata_add_listener(self->metadata_, &self->pw_->metadataListener, &self->pw_->metadataEvents,
                                     self);
        }
        self->relink();
    };
    // Only the id is given, not the type, so it is erased from both maps; erasing an absent key
    // does nothing.
    pw_->registryEvents.global_remove = [](void* d, uint32_t id) {
        auto* self = static_cast<MicNode*>(d);
        self->nodes_.erase(id);
        self->ports_.erase(id);
        // Clearing metadata_ lets the handler above bind a new "default" object if one appears.
        // Without a default name, a link that follows the default is dropped by the relink()
        // below, while one to a named source stays.
        if (id == self->pw_->metadataId && self->metadata_) {
            spa_hook_remove(&self->pw_->metadataListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(self->metadata_));
            self->metadata_ = nullptr;
            self->defaultSource_.clear();
        }
        if (id == self->linkedPort_) self->linkGone_ = true;
        self->relink();
    };
    // Requested last, when the filter and its ports exist, because the handlers lead to relink(),
    // which works on them.
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry_, &pw_->registryListener, &pw_->registryEvents, this);
}

MicNode::~MicNode() { release(); }

// Undoes connect() in reverse order: proxies before the core that owns them, then the context, and
// the loop last. The null checks let it also clean up after a connect() that failed halfway. It
// runs once, from the destructor or from the constructor's catch, so the pointers need no
// clearing.
void MicNode::release() noexcept {
    dropLink();
    if (metadata_) {
        spa_hook_remove(&pw_->metadataListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
    }
    if (registry_) {
        spa_hook_remove(&pw_->registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
    }
    if (filter_) pw_filter_destroy(filter_);  // stops the audio thread's calls into processor_
    if (core_) pw_core_disconnect(core_);
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_main_loop_destroy(loop_);
    pw_deinit();
}

// Callbacks cannot throw through the C library's loop, so they set serverLost_ and quit; the
// exception is raised here once the loop has returned.
int MicNode::run() {
    pw_main_loop_run(loop_);
    if (serverLost_) throw CliError(kExitServer, "lost the audio server");
    return exitCode_;
}

void MicNode::onWake() {
    // Collecting comes first, so that the rate and latency read below reflect a change the audio
    // thread has just made.
    if (processor_.collect()) reportLatency();
    // A rate without an engine: prepare one off the audio thread. The same model is kept; it
    // loaded before, so a failure here is not expected, and the old engine stays silent if it does.
    const int wanted = processor_.rateWanted();
    if (wanted > 0 && wanted != processor_.rate() && !processor_.running()) {
        try {
            // A spare already built for this rate is kept, or each timer tick would load the model
            // again. If the engine runs at 48000 and 44100 is wanted, one is built once, and later
            // ticks only repeat the offer.
            if (!spare_ || std::lround(spare_->hostRate) != wanted)
                spare_ = MicProcessor::makeEngine(double(wanted), loadedModel_);
        } catch (const CliError& e) {
            std::fprintf(stderr, "nimbus-mic: error: %s\n", e.what());
        }
    }
    // A refused offer leaves spare_ in place for the next wake-up or tick.
    if (spare_ && processor_.offer(spare_)) spare_.reset();
    reportLatency();
    if (linkGone_) relink();
}

void MicNode::onTimer() {
    // Retries what a wake-up could not finish: an engine the audio thread was not ready to take.
    onWake();
}

void MicNode::reportLatency() {
    const int latency = processor_.latency();
    const int rate = processor_.rate();
    // This is called on every tick, so unchanged values are not sent again. The rate is compared
    // too because the same count means another time: 480 samples are 10 ms at 48000 but 5 ms at
    // 96000.
    if (latency <= 0 || (latency == reportedLatency_ && rate == reportedRate_)) return;
    reportedLatency_ = latency;
    reportedRate_ = rate;
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_process_latency_info info{};
    info.rate = latency;  // samples at the graph's rate
    const spa_pod* node[1] = {spa_process_latency_build(&b, SPA_PARAM_ProcessLatency, &info)};
    pw_filter_update_params(filter_, nullptr, node, 1);
    // The output port says it too, for applications that read the capture latency of the port they
    // record from: what is recorded there lags the source by it.
    spa_latency_info capture{};
    capture.direction = SPA_DIRECTION_INPUT;
    capture.min_rate = capture.max_rate = uint32_t(latency);
    const spa_pod* out[1] = {spa_latency_build(&b, SPA_PARAM_Latency, &capture)};
    pw_filter_update_params(filter_, outPort_, out, 1);
}

// Gives the id of the node to record from, or SPA_ID_INVALID when there is none. An explicit
// source never falls back to the default while it is absent. The map is ordered by id, so when
// several nodes match, the lowest id wins.
uint32_t MicNode::findSource() const {
    const uint32_t self = filter_ ? pw_filter_get_node_id(filter_) : SPA_ID_INVALID;
    const std::string& want = options_.source.empty() ? defaultSource_ : options_.source;
    if (want.empty()) return SPA_ID_INVALID;
    for (const auto& [id, node] : nodes_) {
        if (id == self || node.name == kNodeName) continue;  // never our own output, nor another copy of us
        if (node.name == want || node.description == want || node.serial == want || std::to_string(id) == want)
            return id;
    }
    return SPA_ID_INVALID;
}

// The hook is taken off before the proxy goes, since the same hook is used again for the next
// link. Harmless when there is no link.
void MicNode::dropLink() {
    if (link_) {
        spa_hook_remove(&pw_->linkListener);
        pw_proxy_destroy(link_);
    }
    link_ = nullptr;
    linkedPort_ = 0;
    linkGone_ = false;
}

/// Keeps one link from the source's first mono (or front-left, or first) output port to our input.
void MicNode::relink() {
    // Can be called after any event: it works out the wanted source port afresh and changes
    // nothing when the current link already fits.
    if (!filter_ || !core_) return;
    const uint32_t self = pw_filter_get_node_id(filter_);
    if (self == SPA_ID_INVALID) return;

    const uint32_t source = findSource();
    uint32_t from = 0, to = 0;
    int best = -1;
    for (const auto& [id, port] : ports_) {
        if (port.node == self && !port.output) to = id;
        if (source == SPA_ID_INVALID || port.node != source || !port.output || port.monitor) continue;
        // A mono port beats front left, which beats the rest; the strict comparison keeps the
        // lowest id among equals. A stereo source with FL and FR ranks them 2 and 1, so FL is
        // linked.
        const int rank = port.channel == "MONO" ? 3 : port.channel == "FL" ? 2 : 1;
        if (rank > best) best = rank, from = id;
    }
    // When the source has vanished, from is 0 and differs from the linked port, so the old link is
    // dropped and the next line returns. If the default moves from port 41 to 57, the link is
    // dropped here and made anew below.
    if (linkGone_ || (link_ && linkedPort_ != from)) dropLink();
    if (link_ || !from || !to) return;

    pw_properties* p = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(p, PW_KEY_LINK_OUTPUT_NODE, "%u", source);
    pw_properties_setf(p, PW_KEY_LINK_OUTPUT_PORT, "%u", from);
    pw_properties_setf(p, PW_KEY_LINK_INPUT_NODE, "%u", self);
    pw_properties_setf(p, PW_KEY_LINK_INPUT_PORT, "%u", to);
    // Without lingering, the server removes the link when this client disconnects.
    pw_properties_set(p, PW_KEY_OBJECT_LINGER, "false");
    // Passive: the link alone does not run the source, so the microphone is opened only while an
    // application records from ours.
    pw_properties_set(p, PW_KEY_LINK_PASSIVE, "true");
    link_ = static_cast<pw_proxy*>(
        pw_core_create_object(core_, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &p->dict, 0));
    // Only the dictionary inside was passed on, so the properties are still owned here and are
    // freed before the failure check.
    pw_properties_free(p);
    if (!link_) return;
    linkedPort_ = from;
    pw_->linkEvents.version = PW_VERSION_PROXY_EVENTS;
    // The server removes the link when the source goes away; it is made again when it comes back.
    pw_->linkEvents.removed = [](void* d) { static_cast<MicNode*>(d)->linkGone_ = true; };
    // Both handlers just set a flag, so the proxy is not destroyed inside its own callback. The
    // next relink(), at the latest from the timer's onWake(), drops it and tries again.
    pw_->linkEvents.error = [](void* d, int, int, const char*) { static_cast<MicNode*>(d)->linkGone_ = true; };
    pw_proxy_add_listener(link_, &pw_->linkListener, &pw_->linkEvents, this);
}

void MicNode::onStdin() {
    char chunk[4096];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
        // End of input (a service, or a closed pipe): keep running without a control.
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            // A descriptor at its end stays readable, so keeping the source would wake the loop
            // without pause.
            pw_loop_destroy_source(pw_main_loop_get_loop(loop_), pw_->stdinSource);
            pw_->stdinSource = nullptr;
        }
        return;
    }
    stdinBuffer_.append(chunk, size_t(got));
    size_t eol;
    // A read may end in the middle of a line, and the rest waits for the next one: "strength
    // 80\nmi" handles the first command and keeps "mi". Lines after a "quit" in the same chunk are
    // still handled before the loop ends.
    while ((eol = stdinBuffer_.find('\n')) != std::string::npos) {
        const std::string line = stdinBuffer_.substr(0, eol);
        stdinBuffer_.erase(0, eol + 1);
        handleLine(line);
    }
    // Only an unfinished line is left at this point; the limit keeps input without line breaks
    // from growing the buffer forever.
    if (stdinBuffer_.size() > 65536) stdinBuffer_.clear();
}

// A bad command or model is reported and the node keeps running; the status line is printed only
// after a change that succeeded.
void MicNode::handleLine(const std::string& line) {
    try {
        switch (applyMicCommand(line, options_)) {
        case MicCommand::None: return;
        case MicCommand::Quit: pw_main_loop_quit(loop_); return;
        case MicCommand::Status: printStatus(); return;
        case MicCommand::Changed: applyOptions(); printStatus(); return;
        }
    } catch (const CliError& e) {
        std::fprintf(stderr, "nimbus-mic: error: %s\n", e.what());
    }
}

void MicNode::applyOptions() {
    processor_.setOptions(options_);
    if (options_.modelPath == loadedModel_) return;
    // Another model: loaded here, then crossfaded in on the audio thread. A model that cannot be
    // used leaves the running one in place.
    try {
        const int rate = processor_.rate() > 0 ? processor_.rate() : 48000;
        auto engine = MicProcessor::makeEngine(double(rate), options_.modelPath);
        // Set only once the engine exists, so the catch below can restore the path from it, and
        // before onWake(), which uses it if it has to build for another rate.
        loadedModel_ = options_.modelPath;
        spare_ = std::move(engine);
        onWake();
    } catch (const CliError& e) {
        options_.modelPath = loadedModel_;
        throw;
    }
}

// Prints one line. Extra settings come last, so a key capDb with value 30 ends it with " set
// capDb=30", and without settings that part is absent. "linked" tells whether the source shown is
// really connected.
void MicNode::printStatus() {
    const auto onOff = [](bool b) { return b ? "on" : "off"; };
    std::string settings;
    for (const auto& [key, value] : options_.settings) {
        char buf[96];
        std::snprintf(buf, sizeof buf, " %s=%g", key.c_str(), double(value));
        settings += buf;
    }
    std::printf("strength %g mix %g lift %g bypass %s listen-removed %s model %s source %s linked %s "
                "rate %d quantum %d latency %d running %s xruns %llu at %llu%s%s\n",
                double(options_.strength), double(options_.mixPercent), double(options_.liftDb),
                onOff(options_.bypass), onOff(options_.listenRemoved),
                loadedModel_.empty() ? "built-in" : loadedModel_.c_str(),
                options_.source.empty() ? (defaultSource_.empty() ? "default(none)" : defaultSource_.c_str())
                                        : options_.source.c_str(),
                onOff(link_ != nullptr && !linkGone_), processor_.rate(), processor_.quantum(),
                processor_.latency(), onOff(processor_.running()), (unsigned long long)xruns_.load(),
                (unsigned long long)firstXrunAt_.load(), settings.empty() ? "" : " set", settings.c_str());
    // Output to a pipe is buffered in blocks, so a controlling program would otherwise wait for
    // its answer.
    std::fflush(stdout);
}
