#pragma once
// The common base of the decompressors readers use for their pixel data.
//
// Contract of every decoder in this folder: Unpack reads at most packedSize
// bytes from source and writes at most unpackedSize units (bytes or pixels,
// as the decoder states) to target, whatever the data says. Callers size
// their buffers by those two numbers; corrupt data can therefore make the
// output wrong but never make a decoder touch memory outside them.

#include <cstdint>
#include <string>

namespace velmora {

class TDecoder {
public:
    virtual ~TDecoder() = default;

    // Slot order matters to readers that drive a decoder through this base:
    // EndUnpack stands before BeginUnpack.
    virtual void Unpack(const std::uint8_t*& source, std::uint8_t*& target, std::int32_t packedSize,
                        std::int32_t unpackedSize) = 0;
    virtual void EndUnpack() {}
    virtual void BeginUnpack() {}
    // Encodes count units from source into target; bytesStored receives the
    // number of bytes written. Decoders without an encoder store nothing.
    virtual void Pack(const std::uint8_t* source, std::uint8_t* target, std::uint32_t count,
                      std::uint32_t& bytesStored) = 0;
    virtual void BeginPack() {}
    virtual void EndPack() {}

protected:
    TDecoder() = default;
    // Raises EGraphicCompression with message.
    [[noreturn]] static void RaiseCompressionError(const std::string& message);
};

}  // namespace velmora
