/*
 * Inflates gzip data in steps: refill() loads compressed bytes from the source into input_, and
 * read() runs zlib until the caller's buffer is full or the member ends. The zlib state, unread
 * input and flags persist between calls, so one read() continues where the last stopped. The
 * source must outlive the reader, which holds only a reference.
 */
#include "core/GzipReader.h"

#include <string>
#include <zlib.h>

#include "core/Error.h"

namespace dfnr {

namespace {
constexpr size_t kInputChunk = 64 * 1024;
}

struct GzipReader::Stream {
    z_stream z {};
    // inflateEnd may run only after a successful start; the flag also matters when the reader's
    // constructor throws, since stream_ is destroyed then too.
    bool initialised = false;
    ~Stream()
    {
        if (initialised)
            inflateEnd(&z);
    }
};

GzipReader::GzipReader(ByteSource& source, uint64_t max_output)
    : source_(source), stream_(std::make_unique<Stream>()), input_(kInputChunk), max_output_(max_output)
{
    // 16 + MAX_WBITS: expect a gzip wrapper, check its CRC-32 and length trailer.
    if (inflateInit2(&stream_->z, 16 + MAX_WBITS) != Z_OK)
        throw Error("could not start the gzip decoder");
    stream_->initialised = true;
}

GzipReader::~GzipReader() = default;

void GzipReader::refill()
{
    z_stream& z = stream_->z;
    const size_t n = source_.read(input_.data(), input_.size());
    // Only a read of zero bytes means the end; a short one is ordinary input.
    if (n == 0)
        source_done_ = true;
    z.next_in = input_.data();
    z.avail_in = static_cast<uInt>(n);
}

size_t GzipReader::read(uint8_t* dst, size_t size)
{
    z_stream& z = stream_->z;
    if (!header_checked_) {
        refill();
        // zlib would say "incorrect header check"; name the actual problem.
        if (z.avail_in < 2 || z.next_in[0] != 0x1f || z.next_in[1] != 0x8b)
            throw Error("not gzip data (invalid gzip header)");
        header_checked_ = true;
    }
    size_t done = 0;
    while (done < size && !finished_) {
        if (z.avail_in == 0 && !source_done_)
            refill();
        if (z.avail_in == 0 && source_done_)
            throw Error("unexpected end of gzip data (truncated file)");
        z.next_out = dst + done;
        // zlib counts in uInt, so larger requests are filled in steps of at most 1 GiB.
        z.avail_out = static_cast<uInt>(std::min<size_t>(size - done, 1u << 30));
        const uInt before = z.avail_out;
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = before - z.avail_out;
        done += got;
        produced_ += got;
        if (produced_ > max_output_)
            throw Error("archive unpacks to more than " + std::to_string(max_output_ >> 20) + " MB");
        // The member's trailer has matched by now; later calls return 0 and leave further input
        // alone.
        if (rc == Z_STREAM_END) {
            finished_ = true;
        } else if (rc == Z_BUF_ERROR) {
            // No progress possible: needs more input, handled at the top of the loop.
            if (z.avail_in != 0)
                throw Error("corrupt gzip data");
        } else if (rc != Z_OK) {
            throw Error(std::string("corrupt gzip data (") + (z.msg != nullptr ? z.msg : "inflate failed") + ")");
        }
    }
    return done;
}

}  // namespace dfnr
