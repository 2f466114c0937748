#pragma once
// The exception family of the class library. What reaches the user is the
// message text, so every class carries exactly one string.

#include <exception>
#include <string>

#include "platform/Format.h"

namespace velmora {

// The platform's own message texts.
namespace msg {
inline constexpr const char* CannotOpenFile = "Cannot open file %s";
inline constexpr const char* CannotCreateFile = "Cannot create file %s";
// The same with the system's reason after it ("No space left on device").
inline constexpr const char* CannotCreateFileBecause = "Cannot create file %s. %s";
inline constexpr const char* StreamReadError = "Stream read error";
inline constexpr const char* StreamWriteError = "Stream write error";
inline constexpr const char* InvalidInteger = "'%s' is not a valid integer value";
inline constexpr const char* ZeroDivide = "Floating point division by zero";
inline constexpr const char* InvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* ScanLineOutOfRange = "Scan line index out of range";
inline constexpr const char* JpegError = "JPEG error #%d";
inline constexpr const char* ListIndexOutOfBounds = "List index out of bounds (%d)";
inline constexpr const char* CannotAssign = "Cannot assign a %s to a %s";
inline constexpr const char* UnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* ImageTooLarge = "Image of %u x %u pixels is too large to load.";
inline constexpr const char* InvalidImageSize = "Invalid image size %d x %d.";
}  // namespace msg

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    Exception(std::string_view pattern, std::initializer_list<TFormatArg> args)
        : message_(FormatMessage(pattern, args)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

#define VELMORA_EXCEPTION(Name, Base)  \
    class Name : public Base {         \
    public:                            \
        using Base::Base;              \
    };

VELMORA_EXCEPTION(EStreamError, Exception)
VELMORA_EXCEPTION(EReadError, EStreamError)
VELMORA_EXCEPTION(EWriteError, EStreamError)
VELMORA_EXCEPTION(EFOpenError, EStreamError)
VELMORA_EXCEPTION(EFCreateError, EStreamError)
VELMORA_EXCEPTION(EConvertError, Exception)
VELMORA_EXCEPTION(EZeroDivide, Exception)
VELMORA_EXCEPTION(EListError, Exception)
VELMORA_EXCEPTION(EInvalidGraphic, Exception)
VELMORA_EXCEPTION(EJPEG, Exception)
VELMORA_EXCEPTION(EGraphicCompression, Exception)
VELMORA_EXCEPTION(EColorConversionError, Exception)

#undef VELMORA_EXCEPTION

// The platform's error box text: a full stop is appended when the last
// character sorts after ".".
std::string ErrorBoxText(const std::string& message);

}  // namespace velmora
