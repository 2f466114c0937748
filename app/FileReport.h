#pragma once
// The per-file report of a batch: JSON Lines, one object per file as it
// finishes, each line written and flushed whole, so a task killed midway
// leaves every finished file reported; a last object holds the counts.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/OrderedBatch.h"

namespace velmora {

class TFileReport {
public:
    // Creates path, or empties it; raises EFCreateError "Cannot create file %s".
    // shard ("K/N") goes into the counts.
    TFileReport(const std::string& path, std::string shard);
    ~TFileReport();
    TFileReport(const TFileReport&) = delete;
    TFileReport& operator=(const TFileReport&) = delete;

    void Add(const std::string& source, const TFileOutcome& outcome);
    // The last line: counts, files planned, shard, host, start and end.
    void Finish(std::uint64_t plannedFiles);
    // False once a line could not be written in full.
    bool Written() const { return written_; }
    const std::string& Path() const { return path_; }

private:
    void WriteLine(const std::string& line);

    std::string path_;
    std::string shard_;
    int fd_ = -1;
    bool written_ = true;
    std::uint64_t scaled_ = 0;
    std::uint64_t skipped_ = 0;
    std::uint64_t notImages_ = 0;
    std::uint64_t failed_ = 0;
    std::chrono::system_clock::time_point started_;
    std::chrono::steady_clock::time_point startedSteady_;
};

// The report path of a shard: "%j" becomes the shard's index, "%%" a "%".
std::string ReportPathFor(std::string_view pattern, std::uint64_t shard);

// text as a JSON string. Bytes that are not UTF-8 become "\udcXX" (as
// Python's surrogateescape reads them), so the path's bytes can be had back.
std::string JsonString(std::string_view text);

}  // namespace velmora
