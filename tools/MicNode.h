// The PipeWire side of nimbus-mic: one filter node, "Nimbus NR microphone", with an input port fed
// by the chosen source and an output port that applications record from, plus the links that keep
// the source connected while it comes and goes.
//
// Threads: the node's process callback runs on the server's real-time thread and only calls
// MicProcessor::process; everything else runs on the main loop.
#pragma once

#include "tools/MicOptions.h"
#include "tools/MicProcessor.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct pw_main_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_filter;
struct pw_proxy;
struct pw_metadata;
struct spa_source;
struct spa_hook;

class MicNode {
public:
    /// [main thread] Loads the model (throws CliError kExitModel), connects to the server (throws
    /// CliError kExitServer) and creates the node.
    explicit MicNode(const MicOptions& options);
    ~MicNode();
    MicNode(const MicNode&) = delete;
    MicNode& operator=(const MicNode&) = delete;

    /// Runs the main loop until "quit", SIGINT or SIGTERM (returns kExitOk) or until the server
    /// goes away (throws CliError kExitServer).
    int run();

private:
    struct Node {
        std::string name, description, serial;
    };
    struct Port {
        uint32_t node = 0;
        bool output = false;
        bool monitor = false;
        std::string channel;
    };
    struct Pw;  // listeners and sources, kept out of this header

    void onWake();
    void onTimer();
    void onStdin();
    void handleLine(const std::string& line);
    void printStatus();
    void applyOptions();
    void reportLatency();
    void relink();
    void dropLink();
    void connect();
    void release() noexcept;
    uint32_t findSource() const;

    MicOptions options_;
    std::string loadedModel_;
    MicProcessor processor_;
    std::unique_ptr<NrEngine> spare_;   // prepared engine waiting for the audio thread
    std::string stdinBuffer_;
    int reportedLatency_ = -1;
    int reportedRate_ = 0;
    int exitCode_ = 0;
    bool serverLost_ = false;

    std::map<uint32_t, Node> nodes_;
    std::map<uint32_t, Port> ports_;
    std::string defaultSource_;  // node name from the "default" metadata
    uint32_t linkedPort_ = 0;    // source port of the current link, 0 when none
    bool linkGone_ = false;

    pw_main_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_filter* filter_ = nullptr;
    pw_proxy* link_ = nullptr;
    pw_metadata* metadata_ = nullptr;
    void* inPort_ = nullptr;
    void* outPort_ = nullptr;
    std::unique_ptr<Pw> pw_;

    // Cycles the server did not give this node (its clock position jumped ahead by less than a
    // second): the audio thread counts them for the status line. A node that is late on a busy
    // machine loses input this way.
    uint64_t nextPosition_ = 0;            // [audio thread] clock position expected next, 0 before the first
    std::atomic<uint64_t> xruns_{0};
    std::atomic<uint64_t> firstXrunAt_{0};  // clock position of the first, 0 when none
};
