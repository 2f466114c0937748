#pragma once
// Length fields checked against the bytes left in the stream before anything
// is sized from them. A length beyond the end of the file is the stream read
// error at once, as reading that far would give it later.

#include <cstdint>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

[[noreturn]] inline void RaiseReadError() {
    throw EReadError(msg::StreamReadError);
}

inline void RequireRemaining(TStream& stream, std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(stream.Remaining())) {
        RaiseReadError();
    }
}

inline std::uint32_t ReadCheckedLength32BE(TStream& stream) {
    const std::uint32_t length = ReadU32BE(stream);
    RequireRemaining(stream, length);
    return length;
}

inline std::uint32_t ReadCheckedLength32LE(TStream& stream) {
    const std::uint32_t length = ReadU32LE(stream);
    RequireRemaining(stream, length);
    return length;
}

}  // namespace velmora
