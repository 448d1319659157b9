// Helpers for the tests of nimbus-mic: a private PipeWire server in its own runtime folder (no
// session manager), and child programs run against it with a pipe to their standard input.
#pragma once

#include "ToolHarness.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

/// A program running in the background. Its output goes to files in `dir`; it is stopped (SIGTERM,
/// then SIGKILL) when the object goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& dir, const std::string& tag, bool pipeStdin = false);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// Writes one line to its standard input.
    void send(const std::string& line);
    /// Waits up to `timeout` for it to end; its exit code, or -1 when it has not ended (or died of a signal).
    int wait(std::chrono::milliseconds timeout);
    bool alive();
    void signal(int number);
    void stop();
    std::string out() const;
    std::string err() const;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int status_ = -1;
    std::filesystem::path outPath_, errPath_;
};

/// A PipeWire server with its own runtime folder, forced to one rate and one quantum. With
/// `defaults`, it has the "default" metadata that a session manager would keep (empty).
class PrivateServer {
public:
    PrivateServer(int rate, int quantum, bool defaults = false);
    ~PrivateServer();
    /// Empty when the server runs; otherwise why it could not start.
    const std::string& failure() const { return failure_; }
    /// Environment entries that point programs at this server.
    std::vector<std::string> env() const;
    const std::filesystem::path& dir() const { return dir_.path(); }

    /// Runs a PipeWire command-line tool against this server; its standard output, "" on failure.
    std::string tool(const std::vector<std::string>& argv) const;
    /// Polls `pw-link -o` and `-i` until every one of `ports` ("node:port") exists.
    bool waitForPorts(const std::vector<std::string>& ports, std::chrono::milliseconds timeout) const;
    /// Links two ports with pw-link; true on success.
    bool link(const std::string& from, const std::string& to) const;

private:
    TempFolder dir_;
    std::string failure_;
    std::unique_ptr<Child> daemon_;
};

/// Sends "status" and returns the first status line printed after it ("" on timeout).
std::string micStatus(Child& mic, std::chrono::milliseconds timeout = std::chrono::seconds(5));
/// The number after `key ` in a status line, or -1.
double statusValue(const std::string& status, const std::string& key);
