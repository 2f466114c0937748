/*
 * Writes the report of a batch as JSON Lines. The constructor opens the file, Add counts an
 * outcome and appends its object, and Finish appends the totals, so it belongs after the last Add.
 * Each line is built whole in memory and goes out through WriteLine, which stops writing for good
 * after a failure and leaves Written() false. Paths, error texts, shard and host pass through
 * JsonString, which keeps a line valid JSON even when they are not UTF-8. There is no locking
 * here, so calls on one report must not overlap.
 */
#include "app/FileReport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/Exceptions.h"

namespace velmora {
namespace {

// Length of the UTF-8 sequence at the front of text; 0 when it is not one
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    // Reads the first byte untested, so text must not be empty; the loop in JsonString sees to
    // that.
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, and the loop below cannot read
    // past the end.
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) {
            return 0;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29
        // = 0xE9.
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong pairs are already out, since two-byte leads start at 0xC2. E0 80 80 gives 0 and
    // fails as overlong; ED A0 80 gives 0xD800 and fails as a surrogate.
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    return overlong || surrogate || value > 0x10FFFF ? 0 : length;
}

void AppendEscape(std::string& out, unsigned value) {
    // Room for the backslash, the u, four digits and the NUL, which take seven bytes. Values must
    // stay within four hex digits; the callers pass 0xDCFF at most.
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", value);
    out += escape;
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
    const auto sinceEpoch = time.time_since_epoch();
    const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count();
    // Taken from the same duration as seconds, so the two belong together: 5123 ms after the epoch
    // gives second 5 and .123.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return text;
}

std::string HostName() {
    char name[256] = {};
    // The last byte is held back and stays zero, so the name is terminated even if it was cut to
    // fit.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::string Milliseconds(double ms) {
    char text[32];
    // A negative time is reported as 0.0; 1234.56 becomes 1234.6.
    std::snprintf(text, sizeof text, "%.1f", ms < 0 ? 0.0 : ms);
    return text;
}

// A size, or null where it is not known.
std::string Number(std::uint64_t value, bool known) { return known ? std::to_string(value) : "null"; }

const char* StatusName(TFileResult result) {
    switch (result) {
        case TFileResult::Scaled: return "scaled";
        case TFileResult::Skipped: return "skipped";
        case TFileResult::NotAnImage: return "not-image";
        case TFileResult::Failed: break;
    }
    return "failed";
}

}  // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        const auto c = static_cast<std::uint8_t>(text.front());
        if (length == 0) {
            AppendEscape(out, 0xDC00u | c);
            text.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

std::string ReportPathFor(std::string_view pattern, std::uint64_t shard) {
    std::string path;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // With shard 3, "r-%j.jsonl" gives "r-3.jsonl", while "%%j" gives "%j". A '%' at the end
        // or before another character is kept as it stands.
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 'j' || pattern[i + 1] == '%')) {
            path += pattern[i + 1] == 'j' ? std::to_string(shard) : "%";
            ++i;
        } else {
            path += pattern[i];
        }
    }
    return path;
}

TFileReport::TFileReport(const std::string& path, std::string shard)
    : path_(path),
      shard_(std::move(shard)),
      fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)),
      started_(std::chrono::system_clock::now()),
      startedSteady_(std::chrono::steady_clock::now()) {
    // Throwing from the constructor means the destructor does not run, and there is no descriptor
    // to close.
    if (fd_ < 0) {
        throw EFCreateError(msg::CannotCreateFile, {path});
    }
}

TFileReport::~TFileReport() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void TFileReport::Add(const std::string& source, const TFileOutcome& outcome) {
    const TFileFacts& facts = outcome.Facts;
    // For the other results the copy's fields are written as null, even if the facts hold numbers.
    const bool hasCopy = outcome.Result == TFileResult::Scaled || outcome.Result == TFileResult::Skipped;
    switch (outcome.Result) {
        case TFileResult::Scaled: ++scaled_; break;
        case TFileResult::Skipped: ++skipped_; break;
        case TFileResult::NotAnImage: ++notImages_; break;
        case TFileResult::Failed: ++failed_; break;
    }
    std::string line = "{\"source\":" + JsonString(source);
    line += ",\"copy\":" + (hasCopy ? JsonString(outcome.Output) : "null");
    line += ",\"status\":\"" + std::string(StatusName(outcome.Result)) + "\"";
    // A side of 0 or less becomes null, so the converted value of a negative one is not printed.
    line += ",\"width\":" + Number(static_cast<std::uint64_t>(facts.Width), facts.Width > 0);
    line += ",\"height\":" + Number(static_cast<std::uint64_t>(facts.Height), facts.Height > 0);
    line += ",\"copy_width\":" + Number(static_cast<std::uint64_t>(facts.CopyWidth), hasCopy && facts.CopyWidth > 0);
    line += ",\"copy_height\":" + Number(static_cast<std::uint64_t>(facts.CopyHeight), hasCopy && facts.CopyHeight > 0);
    line += ",\"bytes\":" + Number(facts.CopyBytes, hasCopy);
    line += ",\"ms\":" + Milliseconds(outcome.Milliseconds);
    line += ",\"error\":" + (outcome.Result == TFileResult::Failed ? JsonString(outcome.Error) : "null");
    line += "}\n";
    WriteLine(line);
}

void TFileReport::Finish(std::uint64_t plannedFiles) {
    // Measured on the steady clock, as the wall clock may be adjusted during the batch; ms can
    // therefore differ from finished minus started.
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startedSteady_).count();
    std::string line = "{\"counts\":{\"scaled\":" + std::to_string(scaled_) +
                       ",\"skipped\":" + std::to_string(skipped_) + ",\"not-image\":" + std::to_string(notImages_) +
                       ",\"failed\":" + std::to_string(failed_) + "}";
    // This number comes from the caller and is not the sum of the counters, so a smaller sum shows
    // that some planned files were not reported.
    line += ",\"files\":" + std::to_string(plannedFiles);
    line += ",\"shard\":" + JsonString(shard_);
    line += ",\"host\":" + JsonString(HostName());
    line += ",\"started\":\"" + IsoTime(started_) + "\"";
    line += ",\"finished\":\"" + IsoTime(std::chrono::system_clock::now()) + "\"";
    line += ",\"ms\":" + Milliseconds(ms);
    line += "}\n";
    WriteLine(line);
}

void TFileReport::WriteLine(const std::string& line) {
    std::string_view rest = line;
    // write may accept part of a line, so the loop carries on with the rest. Once written_ is
    // false later lines are skipped, and nothing is appended to a torn line.
    while (written_ && !rest.empty()) {
        const ssize_t count = ::write(fd_, rest.data(), rest.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A count of 0 is a failure too; retrying it could loop without end.
        if (count <= 0) {
            written_ = false;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(count));
    }
}

}  // namespace velmora
