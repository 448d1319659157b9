/*
 * Feeds bytes in order from memory or from an open file, each source keeping its own read position
 * between calls.
 */
#include "core/ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "core/Error.h"

namespace dfnr {

size_t MemorySource::read(uint8_t* dst, size_t size)
{
    const size_t n = std::min(size, size_ - pos_);
    // memcpy needs valid pointers even for zero bytes, so an empty read skips it.
    if (n > 0)
        std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return n;
}

FileSource::FileSource(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr)
        throw Error("Could not open model tar file.", std::strerror(errno));
    // fopen happily opens a directory on Linux; reading it fails later with a less helpful text.
    struct stat info {};
    if (fstat(fileno(file_), &info) == 0 && S_ISDIR(info.st_mode)) {
        // The destructor does not run when a constructor throws, so the handle must be closed
        // here.
        std::fclose(file_);
        file_ = nullptr;
        throw Error("Could not open model tar file.", std::strerror(EISDIR));
    }
}

FileSource::~FileSource()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

size_t FileSource::read(uint8_t* dst, size_t size)
{
    const size_t n = std::fread(dst, 1, size, file_);
    // A short count without the error flag is just the end of the file.
    if (n < size && std::ferror(file_))
        throw Error(std::string("could not read the model file: ") + std::strerror(errno));
    return n;
}

}  // namespace dfnr
