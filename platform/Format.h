#pragma once
// Message formatting with the class library's %s / %d patterns.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace velmora {

// One argument of a message pattern: text for %s, a number for %d and %u.
class TFormatArg {
public:
    TFormatArg(std::string_view text) : value_(text) {}
    TFormatArg(const std::string& text) : value_(std::string_view(text)) {}
    TFormatArg(const char* text) : value_(std::string_view(text)) {}
    TFormatArg(int number) : value_(static_cast<std::int64_t>(number)) {}
    TFormatArg(long number) : value_(static_cast<std::int64_t>(number)) {}
    TFormatArg(long long number) : value_(static_cast<std::int64_t>(number)) {}
    TFormatArg(unsigned number) : value_(static_cast<std::int64_t>(number)) {}
    TFormatArg(unsigned long number) : value_(static_cast<std::int64_t>(number)) {}
    TFormatArg(unsigned long long number) : value_(static_cast<std::int64_t>(number)) {}

    std::string ToString() const;

private:
    std::variant<std::string_view, std::int64_t> value_;
};

// Fills %s, %d and %u in order from args; %% is a percent sign. A placeholder
// without an argument is kept as it stands, so a faulty pattern never crashes.
std::string FormatMessage(std::string_view pattern, std::initializer_list<TFormatArg> args);

}  // namespace velmora
