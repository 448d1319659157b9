// Sequential byte sources for the archive reader: a file, or bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dfnr {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Reads up to `size` bytes; returns 0 only at the end. Throws Error on a read failure.
    virtual size_t read(uint8_t* dst, size_t size) = 0;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t read(uint8_t* dst, size_t size) override;

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class FileSource final : public ByteSource {
public:
    /// Opens `path` for reading. Throws Error("Could not open model tar file.", <system message>).
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    size_t read(uint8_t* dst, size_t size) override;

private:
    std::FILE* file_ = nullptr;
};

}  // namespace dfnr
