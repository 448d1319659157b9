/*
 * Starts programs in the background for the tests and runs a private PipeWire server for them to
 * connect to. A child's output goes to files that can be read while it runs, and its end is
 * noticed by polling, so that waits can have a time limit. The server is such a child, and so is
 * each command-line tool run against it; all get an environment that points at the private folder.
 * Server start-up, port checks and status queries repeat a short step until it succeeds or the
 * time is up.
 */
#include "MicHarness.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& dir,
             const std::string& tag, bool pipeStdin)
    : outPath_(dir / (tag + ".out")), errPath_(dir / (tag + ".err")) {
    int fds[2] = {-1, -1};
    if (pipeStdin && pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // Copies, because execvp and putenv take pointers to writable characters. They are made before
    // the fork, and putenv keeps the pointer itself, so the strings must last until the exec.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envs = env;
    std::signal(SIGPIPE, SIG_IGN);  // a child that ended must fail a test, not end it
    std::fflush(nullptr);  // or the child would write out what this process has buffered
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own keeps Ctrl-C at the terminal from reaching the child
        // directly.
        setpgid(0, 0);
        for (auto& e : envs) putenv(e.data());
        if (pipeStdin) {
            dup2(fds[0], STDIN_FILENO);
            close(fds[0]);
            // Otherwise the child itself would hold the write end open and never see the end of
            // its input.
            close(fds[1]);
        } else {
            // Reads then end at once instead of waiting on the terminal of the test run.
            const int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        FILE* o = std::freopen(outPath_.c_str(), "w", stdout);
        FILE* e = std::freopen(errPath_.c_str(), "w", stderr);
        if (o && e) execvp(cargv[0], cargv.data());
        // Reached when a redirection or the exec failed; 127 is the shell's code for a command not
        // found. _exit skips the exit handlers copied from the test process.
        _exit(127);
    }
    if (pipeStdin) {
        close(fds[0]);
        stdin_ = fds[1];
    }
}

Child::~Child() {
    // Stopped while the pipe is still open, so a program reading its input is ended by the signal
    // and not by end of input.
    stop();
    if (stdin_ >= 0) close(stdin_);
}

void Child::send(const std::string& line) {
    const std::string text = line + "\n";
    // Does nothing without a pipe. The result is dropped on purpose: with SIGPIPE ignored, writing
    // to a child that has ended just fails.
    if (stdin_ >= 0) (void)!write(stdin_, text.data(), text.size());
}

// waitpid has no time limit, so it is polled every 10 ms, at least once even with a timeout of 0.
// After the child has been collected, later calls return the stored status at once.
int Child::wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // The system may give the number to another process now, so it must not be signalled
            // any more.
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(10ms);
    }
    return status_;
}

bool Child::alive() {
    // The wait must run first, since it clears pid_ when the child has ended. That also tells a
    // child killed by a signal, for which wait returns -1 too, from one still running.
    return wait(0ms) == -1 && pid_ > 0;
}

void Child::signal(int number) {
    // kill with -1 would signal every process the user may reach, hence the check.
    if (pid_ > 0) kill(pid_, number);
}

void Child::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Three seconds to end in order, then SIGKILL; the second wait collects the process so that no
    // zombie stays behind.
    if (wait(3s) == -1 && pid_ > 0) {
        kill(pid_, SIGKILL);
        wait(3s);
    }
}

std::string Child::out() const { return fileBytes(outPath_); }
std::string Child::err() const { return fileBytes(errPath_); }

PrivateServer::PrivateServer(int rate, int quantum, bool defaults) {
    const fs::path conf = dir_ / "server.conf";
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // daemon reads it. Equal minimum and maximum quantum leave clients no choice of block size.
    std::ofstream(conf) << "context.properties = {\n"
                        << "    core.daemon = true\n    core.name = pipewire-0\n"
                        << "    default.clock.rate = " << rate << "\n"
                        << "    default.clock.allowed-rates = [ " << rate << " ]\n"
                        << "    default.clock.quantum = " << quantum << "\n"
                        << "    default.clock.min-quantum = " << quantum << "\n"
                        << "    default.clock.max-quantum = " << quantum << "\n}\n"
                        << "context.spa-libs = {\n    audio.convert.* = audioconvert/libspa-audioconvert\n"
                        << "    support.* = support/libspa-support\n}\n"
                        << "context.modules = [\n"
                        << "    { name = libpipewire-module-rt flags = [ ifexists nofail ] }\n"
                        << "    { name = libpipewire-module-protocol-native }\n"
                        << "    { name = libpipewire-module-profiler }\n"
                        << "    { name = libpipewire-module-metadata }\n"
                        << "    { name = libpipewire-module-spa-node-factory }\n"
                        << "    { name = libpipewire-module-client-node }\n"
                        << "    { name = libpipewire-module-adapter }\n"
                        << "    { name = libpipewire-module-link-factory }\n"
                        << "    { name = libpipewire-module-access }\n]\n"
                        << "context.objects = [\n"
                        << "    { factory = spa-node-factory args = { factory.name = support.node.driver\n"
                        << "        node.name = Dummy-Driver node.group = pipewire.dummy priority.driver = 20000 } }\n"
                        << (defaults ? "    { factory = metadata args = { metadata.name = default } }\n" : "")
                        << "]\n";
    if (system("command -v pipewire >/dev/null 2>&1 && command -v pw-link >/dev/null 2>&1") != 0) {
        failure_ = "the pipewire and pw-link programs are not installed";
        return;
    }
    daemon_ = std::make_unique<Child>(std::vector<std::string>{"pipewire", "-c", conf.string()}, env(), dir(),
                                      "pipewire");
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (!daemon_->alive()) break;
        // The socket file can appear before the server answers, so a tool call must succeed as
        // well. Returning here leaves failure_ empty, which means success.
        if (fs::exists(dir() / "pipewire-0") && tool({"pw-link", "-o"}) != "\x01") return;
        std::this_thread::sleep_for(50ms);
    }
    // The error output is read before the reset, which destroys the object that knows its path.
    failure_ = "the PipeWire daemon did not start: " + daemon_->err();
    daemon_.reset();
}

// Ends the daemon while its runtime folder still exists.
PrivateServer::~PrivateServer() { daemon_.reset(); }

std::vector<std::string> PrivateServer::env() const {
    return {"XDG_RUNTIME_DIR=" + dir().string(), "PIPEWIRE_RUNTIME_DIR=" + dir().string(),
            "PIPEWIRE_REMOTE=pipewire-0", "PIPEWIRE_DEBUG=1"};
}

std::string PrivateServer::tool(const std::vector<std::string>& argv) const {
    std::vector<std::string> args{"timeout", "10"};
    args.insert(args.end(), argv.begin(), argv.end());
    // Numbers the output files, so that one call does not overwrite those of another.
    static int count = 0;
    Child c(args, env(), dir(), "tool" + std::to_string(count++));
    // timeout ends a hanging tool after 10 s, which the 15 s here outlast. Failure returns the
    // single byte 1, because empty output is a valid answer, such as when there are no ports.
    if (c.wait(15s) != 0) return "\x01";
    return c.out();
}

bool PrivateServer::waitForPorts(const std::vector<std::string>& ports, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const std::string all = tool({"pw-link", "-o"}) + tool({"pw-link", "-i"});
        bool every = true;
        // The added line break stops "mic:in_1" from matching "mic:in_10". The time limit is
        // checked only between rounds, so slow tool calls can exceed it.
        for (const auto& p : ports) every = every && all.find(p + "\n") != std::string::npos;
        if (every) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool PrivateServer::link(const std::string& from, const std::string& to) const {
    return tool({"pw-link", from, to}) != "\x01";
}

std::string micStatus(Child& mic, std::chrono::milliseconds timeout) {
    // Measured before sending, so that earlier output is not taken for the answer. Waiting for the
    // line break avoids returning a line that is only half written.
    const size_t before = mic.out().size();
    mic.send("status");
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        const std::string out = mic.out();
        const size_t eol = out.find('\n', before);
        if (eol != std::string::npos) return out.substr(before, eol - before);
        std::this_thread::sleep_for(20ms);
    }
    return "";
}

double statusValue(const std::string& status, const std::string& key) {
    // The spaces make the key match whole words only, even at the start. The added one shifts
    // positions by one, so at is where the key begins in status itself: for "latency 20 drops 3"
    // and "drops" it is 11, and the number is read from 11 + 5 + 1 = 17.
    const size_t at = (" " + status).find(" " + key + " ");
    if (at == std::string::npos) return -1;
    return std::atof(status.c_str() + at + key.size() + 1);
}
