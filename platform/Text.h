#pragma once
// String helpers of the class library: case folding, integer parsing and
// file-name parts.

#include <string>
#include <string_view>

namespace velmora {

std::string AsciiLower(std::string_view text);

// Parses a 32-bit signed integer: optional leading blanks, an optional sign,
// then decimal digits or a hexadecimal number after "$" or "0x". Anything
// else raises EConvertError "'%s' is not a valid integer value".
int StrToInt(const std::string& text);

// File-name parts, with "/" as the path delimiter. The extension is the text
// from the last dot of the name (dot included), empty without a dot.
std::string ExtractFilePath(const std::string& path);  // up to and including the last "/"
std::string ExtractFileName(const std::string& path);
std::string ExtractFileExt(const std::string& path);

}  // namespace velmora
