/*
 * Works on text byte by byte and without regard to the locale. Integer parsing collects the digits
 * in 64 bits and checks the 32-bit range at the end, and its failures leave through one exception
 * that quotes the text as given. The path helpers only cut strings and never ask the file system.
 */
#include "platform/Text.h"

#include <cstdint>

#include "platform/Exceptions.h"

namespace velmora {

std::string AsciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Bytes outside A to Z stay as they are, those of UTF-8 letters included.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

int StrToInt(const std::string& text) {
    // Declared to return int, though it only throws, so that each failing branch can end in
    // "return fail()".
    const auto fail = [&]() -> int { throw EConvertError(msg::InvalidInteger, {text}); };
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        // The sign stands before the prefix: "-$10" is -16, while "$-10" fails at the second sign.
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Nothing is left for the digits: an empty text, blanks alone, "-", "$" and "0x" end here.
    if (i == text.size()) {
        return fail();
    }
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return fail();
        }
        value = value * base + digit;
        // Stopping just above 32 bits keeps the next multiplication by 16 far inside 64 bits,
        // however many digits follow.
        if (value > (std::int64_t{1} << 32)) {
            return fail();
        }
    }
    if (negative) {
        value = -value;
    }
    // Hexadecimal numbers may give all 32 bits, as the class library allows.
    if (base == 16 && value > INT32_MAX && value <= UINT32_MAX) {
        // "$FFFFFFFF" is 4294967295 and becomes -1. The sign was applied before, so "-$FFFFFFFF"
        // is out of range and fails below.
        value -= std::int64_t{1} << 32;
    }
    if (value < INT32_MIN || value > INT32_MAX) {
        return fail();
    }
    return static_cast<int>(value);
}

std::string ExtractFilePath(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path) {
    // Looking for both characters at once keeps a dot in a folder name out: in "a.b/c" the last
    // mark is the slash, so there is no extension. A name such as ".profile" is all extension.
    const auto mark = path.find_last_of("./");
    if (mark == std::string::npos || path[mark] != '.') {
        return {};
    }
    return path.substr(mark);
}

}  // namespace velmora
