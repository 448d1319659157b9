/*
 * Collects audio in a hidden temporary file that ends either in commit, by a rename, or in
 * discard, by removal. A global slot table mirrors the temporary paths so that the signal handler
 * can reach them without touching any writer object. Calls run in the order constructor, write as
 * often as needed, commit once; a writer destroyed without a commit discards its file.
 */
#include "tools/SoundFileWriter.h"

#include "tools/CliError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {
std::string errnoText() { return std::strerror(errno); }

// The temporary files being written, for the signal handler: one slot per writer, claimed with an
// atomic exchange, so that writers on several threads never share one.
constexpr int kSlots = 256;  // at least CliOptions::kMaxJobs
constexpr size_t kPathBytes = 4096;
struct TempSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
    char path[kPathBytes];
};
TempSlot g_tempSlots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

/// Returns the slot now holding `path`, or -1 when the path is too long or every slot is taken (the
/// file is then not removed on a signal).
int rememberTemp(const std::string& path) {
    // The terminating zero has to fit too, so the longest accepted path is 4095 bytes.
    if (path.size() >= kPathBytes) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (g_tempSlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(g_tempSlots[i].path, path.c_str(), path.size() + 1);
            // State 2 is published only after the whole path is copied; the handler skips slots in
            // state 1 and so never unlinks a partial name.
            g_tempSlots[i].state.store(2);
            return i;
        }
    }
    return -1;
}

void forgetTemp(int slot) {
    if (slot >= 0) g_tempSlots[slot].state.store(0);
}

// Restricted to calls that POSIX allows in a signal handler: unlink, signal and raise.
extern "C" void removeTempAndDie(int sig) {
    for (auto& slot : g_tempSlots)
        if (slot.state.load() == 2) ::unlink(slot.path);
    // With the default action restored, the raised signal ends the process, and the parent sees
    // that signal as the cause.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

mode_t defaultFileMode() {
    // The mask can be read only by setting it, hence the second call that puts it back. A mask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
}  // namespace

SoundFileWriter::SoundFileWriter(const std::string& target, int format, int sampleRate, int channels)
    : target_(target) {
    const fs::path t(target);
    // A bare name such as "out.wav" has no parent path, so "." is used. Staying in the target's
    // folder lets rename work, which cannot cross file systems.
    const fs::path folder = t.has_parent_path() ? t.parent_path() : fs::path(".");
    std::string hidden = ".";
    hidden += t.filename().string();
    hidden += ".nimbus-XXXXXX";
    const std::string pattern = (folder / hidden).string();
    // mkstemp overwrites the X characters, so it needs a writable, zero-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    const int fd = ::mkstemp(name.data());
    if (fd < 0) throw CliError(kExitOutput, "cannot write '" + target + "': " + errnoText());
    tempPath_ = name.data();
    signalSlot_ = rememberTemp(tempPath_);

    struct stat st{};
    // mkstemp creates the file readable by its owner only, so the final permissions are set
    // explicitly.
    const mode_t mode = (::stat(target.c_str(), &st) == 0) ? (st.st_mode & 07777) : defaultFileMode();
    ::fchmod(fd, mode);

    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (!file_) {
        const std::string why = sf_strerror(nullptr);
        ::close(fd);
        ::unlink(tempPath_.c_str());
        throw CliError(kExitOutput, "cannot write '" + target + "': " + why);
    }
    // Samples beyond full scale are limited when converted to integers instead of wrapping around.
    sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SoundFileWriter::~SoundFileWriter() {
    if (!committed_) discard();
}

void SoundFileWriter::removeTemporaryOnSignals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, removeTempAndDie);
}

// Each resource is reset as it is released, so the destructor can call this again after a failed
// write or commit.
void SoundFileWriter::discard() {
    forgetTemp(signalSlot_);
    signalSlot_ = -1;
    if (file_) sf_close(file_);
    file_ = nullptr;
    if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
    tempPath_.clear();
}

void SoundFileWriter::write(const float* interleaved, int64_t frames) {
    if (frames <= 0) return;
    if (sf_writef_float(file_, interleaved, frames) != frames) {
        // The text is fetched before discard closes the handle it is read from.
        const std::string why = sf_strerror(file_);
        discard();
        throw CliError(kExitOutput, "cannot write '" + target_ + "': " + why);
    }
}

void SoundFileWriter::commit() {
    // Flushes the data to disk before the rename, so that the target is not replaced by a file
    // whose contents are still in memory.
    sf_write_sync(file_);
    const int rc = sf_close(file_);
    // sf_close ends the handle even when it reports an error; clearing the pointer keeps discard
    // from closing it twice.
    file_ = nullptr;
    if (rc != 0) {
        const std::string why = sf_error_number(rc);
        discard();
        throw CliError(kExitOutput, "cannot write '" + target_ + "': " + why);
    }
    if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        const std::string why = errnoText();
        discard();
        throw CliError(kExitOutput, "cannot write '" + target_ + "': " + why);
    }
    forgetTemp(signalSlot_);
    signalSlot_ = -1;
    tempPath_.clear();
    committed_ = true;
}
