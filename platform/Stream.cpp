/*
 * Implements the byte streams: a base class that builds exact reads, peeks and sizes out of the
 * virtual Read, Write and Seek, one stream over a file and one over a vector. A file stream works
 * in one direction only: reading uses a descriptor with its own position and buffer, writing uses
 * stdio, and its methods test which of the two is open. Plain reads answer end of data and read
 * errors alike with a short count, which ReadBuffer turns into an exception. The helpers at the
 * end load whole streams or assemble header integers byte by byte, so the host's byte order plays
 * no part.
 */
#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"

namespace velmora {

// A short read still moves the position past the bytes that came; a caller who wants to try
// something else must seek back itself.
void TStream::ReadBuffer(void* buffer, std::size_t count) {
    if (count != 0 && Read(buffer, count) != count) {
        throw EReadError(msg::StreamReadError);
    }
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count != 0 && Write(buffer, count) != count) {
        throw EWriteError(msg::StreamWriteError);
    }
}

bool TStream::Peek(void* buffer, std::size_t count) {
    const std::int64_t start = Position();
    const std::size_t got = Read(buffer, count);
    // Goes back after a short read too, so several content tests can look at the same bytes in
    // turn.
    SetPosition(start);
    return got == count;
}

std::int64_t TStream::Size() {
    const std::int64_t here = Position();
    const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
    // Seeking is the only way to measure here, so the position is put back before the answer is
    // given.
    Seek(here, TSeekOrigin::soBeginning);
    return end;
}

std::int64_t TStream::Remaining() {
    return std::max<std::int64_t>(0, Size() - Position());
}

// --- TFileStream -----------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : fileName_(fileName) {
    if (mode == TFileMode::fmOpenRead) {
        // O_CLOEXEC keeps the descriptor out of programs this process may start.
        fd_ = open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        // Folders, devices and pipes are not files to read images from: a
        // folder would fail later, a device or pipe could block forever.
        if (fd_ >= 0 && (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd_);
            // Marks the refused file as not open, so it ends in the same EFOpenError as a failed
            // open. It had to be closed by hand: the destructor does not run when a constructor
            // throws.
            fd_ = -1;
        }
        if (fd_ < 0) {
            throw EFOpenError(msg::CannotOpenFile, {fileName});
        }
        buffer_.resize(kReadBufferBytes);
    } else {
        file_ = std::fopen(fileName.c_str(), "wb");
        if (file_ == nullptr) {
            throw EFCreateError(msg::CannotCreateFile, {fileName});
        }
        writing_ = true;
    }
}

TFileStream::~TFileStream() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void TFileStream::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Read and Seek take -1 as closed, and the destructor then does not close the descriptor a
        // second time.
        fd_ = -1;
    }
    if (file_ == nullptr) {
        return;
    }
    // The error flag is asked for before fclose, which frees the FILE. It also reports a write
    // that failed earlier, even when this last flush succeeds.
    const bool failed = std::fflush(file_) != 0 || std::ferror(file_) != 0;
    const bool closeFailed = std::fclose(file_) != 0;
    // Cleared before the throw, so that the destructor leaves the closed file alone and a second
    // Close does nothing.
    file_ = nullptr;
    if (writing_ && (failed || closeFailed)) {
        throw EWriteError(msg::StreamWriteError);
    }
}

// Reads from the file at offset until count bytes came, the file ended or
// it failed; returns how many came.
std::size_t TFileStream::ReadAt(std::int64_t offset, std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        // pread takes the offset as an argument and leaves the descriptor's own offset alone, so
        // position_ is the only read position to keep right.
        const ssize_t got = pread(fd_, buffer + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        // A signal interrupted the call before anything was read: try again instead of reporting a
        // short read.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t TFileStream::Read(void* buffer, std::size_t count) {
    // Tested before the buffer is looked at, so a closed stream hands out none of the bytes it
    // still holds.
    if (fd_ < 0 || count == 0) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    // Each round copies from the buffer, reads directly or refills. At position 10 with the first
    // 65536 bytes buffered, a read of 200000 copies 65526 and takes the other 134474 straight from
    // the file; a read of 100000 copies the same 65526, then refills at 65536 for the last 34474.
    while (done < count) {
        const std::int64_t bufferEnd = bufferStart_ + static_cast<std::int64_t>(bufferLength_);
        if (position_ >= bufferStart_ && position_ < bufferEnd) {
            const auto at = static_cast<std::size_t>(position_ - bufferStart_);
            const std::size_t n = std::min(count - done, bufferLength_ - at);
            std::memcpy(out + done, buffer_.data() + at, n);
            done += n;
            position_ += static_cast<std::int64_t>(n);
            continue;
        }
        // Large reads go straight to the caller; small ones refill first.
        if (count - done >= buffer_.size()) {
            const std::size_t n = ReadAt(position_, out + done, count - done);
            done += n;
            position_ += static_cast<std::int64_t>(n);
            break;
        }
        // Start and length change together, since they say which part of the file buffer_ holds. A
        // refill that brings nothing leaves length 0, which no position matches.
        bufferStart_ = position_;
        bufferLength_ = ReadAt(position_, buffer_.data(), buffer_.size());
        if (bufferLength_ == 0) {
            break;
        }
    }
    return done;
}

std::size_t TFileStream::Write(const void* buffer, std::size_t count) {
    if (file_ == nullptr || !writing_ || count == 0) {
        return 0;
    }
    return std::fwrite(buffer, 1, count, file_);
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (file_ == nullptr && fd_ < 0) {
        throw EReadError(msg::StreamReadError);
    }
    if (file_ != nullptr) {
        const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                         : origin == TSeekOrigin::soCurrent   ? SEEK_CUR
                                                              : SEEK_END;
        // Position() comes this way. ftello alone can answer it, while fseeko would first write
        // out the buffered data.
        if (!(origin == TSeekOrigin::soCurrent && offset == 0)) {
            if (fseeko(file_, static_cast<off_t>(offset), whence) != 0) {
                throw EReadError(msg::StreamReadError);
            }
        }
        return static_cast<std::int64_t>(ftello(file_));
    }
    const std::int64_t base = origin == TSeekOrigin::soBeginning ? 0
                            : origin == TSeekOrigin::soCurrent   ? position_
                                                                 : Size();
    std::int64_t target = 0;
    // Rejects a sum that overflows, lies before the start or does not fit off_t, with position_
    // unchanged. A target past the end is accepted, and the next Read returns 0. The buffer is
    // kept, so seeking back into it needs no new read.
    if (__builtin_add_overflow(base, offset, &target) || target < 0 ||
        target > std::numeric_limits<off_t>::max()) {
        throw EReadError(msg::StreamReadError);
    }
    position_ = target;
    return position_;
}

std::int64_t TFileStream::Size() {
    if (file_ == nullptr && fd_ < 0) {
        return 0;
    }
    if (writing_) {
        // Bytes still in the stdio buffer are not in the file yet, and fstat would not count them.
        std::fflush(file_);
    }
    struct stat info {};
    if (fstat(file_ != nullptr ? fileno(file_) : fd_, &info) != 0) {
        // The base version cannot help a reading stream: it seeks to the end, and that Seek calls
        // Size() again.
        if (fd_ >= 0) {
            throw EReadError(msg::StreamReadError);
        }
        return TStream::Size();
    }
    return static_cast<std::int64_t>(info.st_size);
}

// --- TMemoryStream ---------------------------------------------------------

TMemoryStream::TMemoryStream(std::span<const std::uint8_t> bytes) : data_(bytes.begin(), bytes.end()) {}

TMemoryStream::TMemoryStream(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    // The position may lie past the end after a Seek; this test keeps the subtraction below from
    // wrapping around.
    if (position_ >= data_.size() || count == 0) {
        return 0;
    }
    const std::size_t n = std::min(count, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) {
        return 0;
    }
    // Overwrites in place and grows only for what goes past the end. With 4 bytes held and the
    // position at 10, writing 2 gives 12 bytes, of which 4 to 9 are zero.
    if (position_ + count > data_.size()) {
        data_.resize(position_ + count);
    }
    std::memcpy(data_.data() + position_, buffer, count);
    position_ += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) {
        base = static_cast<std::int64_t>(position_);
    } else if (origin == TSeekOrigin::soEnd) {
        base = static_cast<std::int64_t>(data_.size());
    }
    // The base is never negative, so a negative offset cannot overflow the sum and a positive one
    // is tested by subtraction before adding.
    if ((offset < 0 && base + offset < 0) ||
        (offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset)) {
        throw EReadError(msg::StreamReadError);
    }
    position_ = static_cast<std::size_t>(base + offset);
    return base + offset;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    // Takes the source from its start, wherever it stood, and leaves it where the reading ended.
    source.SetPosition(0);
    data_ = ReadAll(source, std::numeric_limits<std::size_t>::max());
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    LoadFromStream(file);
}

// --- helpers ---------------------------------------------------------------

std::vector<std::uint8_t> ReadAll(TStream& stream, std::size_t limit) {
    const std::int64_t remaining = stream.Remaining();
    // Refused before any memory is taken. Remaining() is never negative, so the cast keeps its
    // value.
    if (static_cast<std::uint64_t>(remaining) > limit) {
        throw EReadError(msg::StreamReadError);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(remaining));
    // Fewer bytes may come than the size promised; the vector then ends with the last byte read.
    bytes.resize(stream.Read(bytes.data(), bytes.size()));
    return bytes;
}

TPixelStore ReadAllBlock(TStream& stream, std::size_t limit) {
    const std::int64_t remaining = stream.Remaining();
    if (static_cast<std::uint64_t>(remaining) > limit) {
        throw EReadError(msg::StreamReadError);
    }
    TPixelStore block(static_cast<std::size_t>(remaining), TFill::Undefined);
    const std::size_t read = block.empty() ? 0 : stream.Read(block.data(), block.size());
    if (read == block.size()) {
        return block;
    }
    // The file shrank while it was read: keep what there was.
    TPixelStore shorter(read, TFill::Undefined);
    std::copy_n(block.data(), read, shorter.data());
    return shorter;
}

std::uint8_t ReadU8(TStream& stream) {
    std::uint8_t b = 0;
    stream.ReadBuffer(&b, 1);
    return b;
}

std::uint16_t ReadU16LE(TStream& stream) {
    std::uint8_t b[2];
    stream.ReadBuffer(b, 2);
    // The bytes 34 12 (hexadecimal) give 0x1234.
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint16_t ReadU16BE(TStream& stream) {
    std::uint8_t b[2];
    stream.ReadBuffer(b, 2);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

std::uint32_t ReadU32LE(TStream& stream) {
    std::uint8_t b[4];
    stream.ReadBuffer(b, 4);
    // Each byte is widened before the shift: as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::uint32_t ReadU32BE(TStream& stream) {
    std::uint8_t b[4];
    stream.ReadBuffer(b, 4);
    return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
           (static_cast<std::uint32_t>(b[2]) << 8) | static_cast<std::uint32_t>(b[3]);
}

}  // namespace velmora
