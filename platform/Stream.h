#pragma once
// Byte streams as the class library offers them: a file stream, a memory
// stream, the exact read that raises "Stream read error" and the plain read
// that returns the count.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/PixelStore.h"

namespace velmora {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Reads up to count bytes and returns how many were read; never raises
    // for the end of the data.
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    // Returns the new position. Seeking before the start raises EReadError.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    // Exact read: raises EReadError "Stream read error" when fewer bytes come.
    void ReadBuffer(void* buffer, std::size_t count);
    // Exact write: raises EWriteError "Stream write error".
    void WriteBuffer(const void* buffer, std::size_t count);

    // Reads count bytes and goes back to where it was: the look a content
    // test takes. False when fewer bytes are there; never raises for that.
    bool Peek(void* buffer, std::size_t count);

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    // Bytes between the position and the end (0 when positioned past the end).
    std::int64_t Remaining();
};

enum class TFileMode {
    fmOpenRead,  // read only; others may read but (on Windows) not write
    fmCreate,    // create or truncate for writing
};

class TFileStream final : public TStream {
public:
    // Raises EFOpenError "Cannot open file %s" (also for a folder or any other
    // non-regular file) or EFCreateError "Cannot create file %s".
    TFileStream(const std::string& fileName, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;

    const std::string& FileName() const { return fileName_; }
    // Flushes buffered output and closes; raises EWriteError when the data
    // could not be written in full. The destructor closes quietly.
    void Close();

private:
    // Reading goes through its own buffer: readers ask for a few bytes at a
    // time and seek within what they just read, which then costs no system
    // call.
    static constexpr std::size_t kReadBufferBytes = 64 * 1024;
    std::size_t ReadAt(std::int64_t offset, std::uint8_t* buffer, std::size_t count);

    std::string fileName_;
    std::FILE* file_ = nullptr;  // writing
    int fd_ = -1;                // reading
    bool writing_ = false;
    std::int64_t position_ = 0;
    std::int64_t bufferStart_ = 0;  // file offset of buffer_[0]
    std::size_t bufferLength_ = 0;
    std::vector<std::uint8_t> buffer_;
};

class TMemoryStream final : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::span<const std::uint8_t> bytes);
    explicit TMemoryStream(std::vector<std::uint8_t> bytes);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    const std::vector<std::uint8_t>& Bytes() const { return data_; }
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);

private:
    std::vector<std::uint8_t> data_;
    std::size_t position_ = 0;
};

// Reads the whole remaining stream into memory, refusing more than limit bytes.
std::vector<std::uint8_t> ReadAll(TStream& stream, std::size_t limit);
// The same into a block that is not cleared first and, when large, is
// mapped for huge pages: a few pages to fault in instead of hundreds.
TPixelStore ReadAllBlock(TStream& stream, std::size_t limit);

// Header field readers for streams: exact reads in the given byte order.
std::uint8_t ReadU8(TStream& stream);
std::uint16_t ReadU16LE(TStream& stream);
std::uint16_t ReadU16BE(TStream& stream);
std::uint32_t ReadU32LE(TStream& stream);
std::uint32_t ReadU32BE(TStream& stream);

}  // namespace velmora
