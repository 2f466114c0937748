/*
 * Expands message patterns in one pass, taking arguments strictly in order; the argument's own
 * type, not the placeholder letter, decides how it prints.
 */
#include "platform/Format.h"

#include <vector>

namespace velmora {

std::string TFormatArg::ToString() const {
    if (const auto* text = std::get_if<std::string_view>(&value_)) {
        return std::string(*text);
    }
    return std::to_string(std::get<std::int64_t>(value_));
}

std::string FormatMessage(std::string_view pattern, std::initializer_list<TFormatArg> args) {
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A percent sign at the very end has no letter to look at and is copied as text.
        if (c != '%' || i + 1 == pattern.size()) {
            out += c;
            continue;
        }
        const char spec = pattern[i + 1];
        if (spec == '%') {
            out += '%';
            ++i;
        } else if ((spec == 's' || spec == 'd' || spec == 'u') && next != args.end()) {
            out += next->ToString();
            ++next;
            ++i;
        } else {
            // Only the percent sign is copied here; the next round copies the letter, so "%d"
            // without an argument stays "%d".
            out += c;
        }
    }
    return out;
}

}  // namespace velmora
