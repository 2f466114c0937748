/*
 * Parses one TIFF directory into a list of entries sorted by tag and turns those entries into
 * integers, reals or bytes on demand. Reset binds the stream, origin and byte order that later
 * reads rely on; ReadEntryCount then leaves the stream where ReadEntries must start. Lookups go
 * through LocateEntry, and the list forms fetch their data through ValueBytes, which may move the
 * stream position. A missing tag yields a fallback or an empty list, not an error, so optional
 * tags need no separate test.
 */
#include "formats/tiff/TiffDirectory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Stream.h"

namespace velmora {

namespace {

// On disk an entry is tag (2 bytes), type (2), count (4) and value field (4). ReadEntries and
// ReadNextOffset both step by this size.
constexpr std::uint32_t kEntryBytes = 12;

// Unscoped, so that the enumerators compare directly with the raw 16-bit type field of an entry.
enum FieldType : std::uint16_t {
    Byte = 1,
    Ascii = 2,
    Short = 3,
    Long = 4,
    Rational = 5,
    SByte = 6,
    Undefined = 7,
    SShort = 8,
    SLong = 9,
    SRational = 10,
    Float = 11,
    Double = 12,
    Ifd = 13,
};

bool IsByteType(std::uint16_t type) {
    return type == Byte || type == Ascii || type == SByte || type == Undefined;
}

bool IsRationalType(std::uint16_t type) { return type == Rational || type == SRational; }

// A zero denominator gives 0 instead of infinity or NaN.
double Ratio(std::uint32_t numerator, std::uint32_t denominator) {
    return denominator == 0 ? 0.0 : static_cast<double>(numerator) / denominator;
}

}  // namespace

// ReadEntries drops entries whose size is 0 here, so the divisions by type size in ValueBytes and
// the list readers never meet a zero divisor.
std::uint32_t TTiffDirectory::TypeSize(std::uint16_t type) {
    // Types 10 to 13 take their TIFF 6.0 sizes; anything else is unknown.
    static constexpr std::uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(sizes) ? sizes[type] : 0;
}

// Keeps a pointer to the stream without owning it, so the stream must outlive the lookups that
// read from it. Clearing the entries invalidates pointers given out by LocateEntry.
void TTiffDirectory::Reset(TStream& stream, std::int64_t origin, bool bigEndian) {
    stream_ = &stream;
    origin_ = origin;
    bigEndian_ = bigEndian;
    entries_.clear();
}

std::uint16_t TTiffDirectory::U16(const std::uint8_t* bytes) const {
    return bigEndian_ ? static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1])
                      : static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t TTiffDirectory::U32(const std::uint8_t* bytes) const {
    // Widened first: a byte promoted to int and shifted by 24 could run into the sign bit.
    const std::uint32_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
    return bigEndian_ ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3 : b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
}

std::uint16_t TTiffDirectory::ReadEntryCount(std::uint32_t offset) {
    stream_->SetPosition(origin_ + offset);
    std::uint8_t bytes[2];
    stream_->ReadBuffer(bytes, 2);
    return U16(bytes);
}

void TTiffDirectory::ReadEntries(std::uint16_t count) {
    const std::size_t size = std::size_t{count} * kEntryBytes;
    // Checked before allocating, so a large count in a short file fails without taking memory. A
    // 16-bit count can ask for at most 65535 * 12 = 786420 bytes.
    if (stream_->Remaining() < static_cast<std::int64_t>(size)) {
        throw EReadError(msg::StreamReadError);
    }
    std::vector<std::uint8_t> bytes(size);
    stream_->ReadBuffer(bytes.data(), bytes.size());
    entries_.clear();
    entries_.reserve(count);
    for (std::size_t at = 0; at < size; at += kEntryBytes) {
        TTiffEntry entry;
        entry.Tag = U16(&bytes[at]);
        entry.Type = U16(&bytes[at + 2]);
        entry.Count = U32(&bytes[at + 4]);
        std::copy_n(&bytes[at + 8], 4, entry.Raw.begin());
        const std::uint32_t typeSize = TypeSize(entry.Type);
        if (typeSize == 0) {
            continue;  // an unknown type makes the tag absent
        }
        // More than 4 bytes do not fit the value field, which then holds an offset. The product is
        // taken in 64 bits because Count can be any 32-bit number: 8 * 0x20000000 would wrap to 0.
        if (std::uint64_t{typeSize} * entry.Count > 4) {
            entry.Value = U32(entry.Raw.data());
        } else {
            // Each value is decoded in file order, then placed by its index from the low end, so
            // the result is the same for both byte orders. Two Shorts 8 and 9 give 0x00090008. A
            // count of 0 leaves Value at 0.
            for (std::uint32_t i = 0; i < entry.Count; ++i) {
                const std::uint8_t* value = &entry.Raw[i * typeSize];
                const std::uint32_t v = typeSize == 1 ? *value : typeSize == 2 ? U16(value) : U32(value);
                entry.Value |= v << (8 * typeSize * i);
            }
        }
        entries_.push_back(entry);
    }
    // LocateEntry does a binary search and needs this order, whatever order the file stored.
    std::sort(entries_.begin(), entries_.end(),
              [](const TTiffEntry& a, const TTiffEntry& b) { return a.Tag < b.Tag; });
}

// The offset is that of the count field, hence the extra 2: with offset 8 and 10 entries the link
// lies at 8 + 2 + 120 = 130 from the origin. It seeks by itself, so ReadEntries need not have run.
std::uint32_t TTiffDirectory::ReadNextOffset(std::uint32_t offset, std::uint16_t count) {
    stream_->SetPosition(origin_ + offset + 2 + std::int64_t{count} * kEntryBytes);
    std::uint8_t bytes[4];
    stream_->ReadBuffer(bytes, 4);
    return U32(bytes);
}

// The pointer aims into entries_ and holds only until the next Reset or ReadEntries.
const TTiffEntry* TTiffDirectory::LocateEntry(std::uint32_t tag) const {
    if (tag > 0xFFFF) {
        return nullptr;
    }
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), tag,
                                     [](const TTiffEntry& e, std::uint32_t t) { return e.Tag < t; });
    return it != entries_.end() && it->Tag == tag ? &*it : nullptr;
}

std::uint32_t TTiffDirectory::IntegerOf(std::uint32_t tag, std::uint32_t fallback) const {
    const TTiffEntry* entry = LocateEntry(tag);
    if (entry == nullptr) {
        return fallback;
    }
    // With several values this is the packed word or the file offset, not the first value, and a
    // count of 0 gives 0 rather than the fallback. IntegersOf gives the separate values.
    if (entry->Count != 1) {
        return entry->Value;
    }
    switch (entry->Type) {
        case Byte: return entry->Value & 0xFF;
        case Short:
        case SShort: return entry->Value & 0xFFFF;
        case Long:
        case SLong:
        case Ifd: return entry->Value;
        default: return fallback;
    }
}

std::pair<std::uint32_t, std::uint32_t> TTiffDirectory::IntegerAndCountOf(std::uint32_t tag,
                                                                          std::uint32_t fallback) const {
    const TTiffEntry* entry = LocateEntry(tag);
    return {entry == nullptr ? 0 : entry->Count, IntegerOf(tag, fallback)};
}

std::vector<std::uint8_t> TTiffDirectory::ValueBytes(const TTiffEntry& entry) const {
    const std::uint32_t typeSize = TypeSize(entry.Type);
    const std::uint64_t total = std::uint64_t{typeSize} * entry.Count;
    // Served from Raw rather than Value, because callers decode file bytes themselves and Value is
    // already repacked.
    if (total <= 4) {
        return {entry.Raw.begin(), entry.Raw.begin() + static_cast<std::ptrdiff_t>(total)};
    }
    const std::int64_t start = origin_ + entry.Value;
    const std::int64_t size = stream_->Size();
    if (start >= size) {
        return {};
    }
    // Cut to whole values twice, by the stream's size and then by what the read returned, so
    // callers can index by type size without a tail check. Three Shorts (6 bytes) with 5 bytes
    // left become 4 bytes, or two values. The cut also bounds the allocation by the stream's size.
    std::uint64_t available = std::min<std::uint64_t>(total, static_cast<std::uint64_t>(size - start));
    available -= available % typeSize;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(available));
    stream_->SetPosition(start);
    bytes.resize(stream_->Read(bytes.data(), bytes.size()) / typeSize * typeSize);
    return bytes;
}

// The caller keeps i within bytes. Signed types come back as their unsigned bit pattern: an SShort
// of -1 gives 65535.
std::optional<std::uint32_t> TTiffDirectory::IntegerAt(const TTiffEntry& entry, const std::vector<std::uint8_t>& bytes,
                                                       std::size_t i) const {
    switch (entry.Type) {
        case Byte:
        case Ascii:
        case SByte:
        case Undefined: return bytes[i];
        case Short:
        case SShort: return U16(&bytes[2 * i]);
        case Long:
        case SLong:
        case Ifd: return U32(&bytes[4 * i]);
        default: return std::nullopt;
    }
}

double TTiffDirectory::RealOf(std::uint32_t tag, double fallback) const {
    const TTiffEntry* entry = LocateEntry(tag);
    if (entry == nullptr || entry->Count != 1) {
        return fallback;
    }
    if (IsRationalType(entry->Type)) {
        const std::vector<std::uint8_t> bytes = ValueBytes(*entry);
        // A rational cut off by the end of the stream is an error here, whereas RealsOf just
        // returns fewer values.
        if (bytes.size() < 8) {
            throw EReadError(msg::StreamReadError);
        }
        return Ratio(U32(&bytes[0]), U32(&bytes[4]));
    }
    // Of the one-byte types just Byte is taken as a number. Float and Double pass this test, but
    // IntegerAt gives nothing for them, so they end in the fallback too.
    if (IsByteType(entry->Type) && entry->Type != Byte) {
        return fallback;
    }
    const std::vector<std::uint8_t> bytes = ValueBytes(*entry);
    const std::optional<std::uint32_t> value = IntegerAt(*entry, bytes, 0);
    return value ? static_cast<double>(*value) : fallback;
}

std::vector<std::uint32_t> TTiffDirectory::IntegersOf(std::uint32_t tag) const {
    const TTiffEntry* entry = LocateEntry(tag);
    std::vector<std::uint32_t> values;
    if (entry == nullptr || entry->Count == 0) {
        return values;
    }
    const std::vector<std::uint8_t> bytes = ValueBytes(*entry);
    // Counted from the bytes obtained, not from entry->Count, which may claim more than the stream
    // holds.
    const std::size_t count = bytes.size() / TypeSize(entry->Type);
    values.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::uint32_t> value = IntegerAt(*entry, bytes, i);
        if (!value) {
            return {};  // rationals and reals carry no integer list
        }
        values.push_back(*value);
    }
    return values;
}

std::vector<std::uint8_t> TTiffDirectory::BytesOf(std::uint32_t tag) const {
    const TTiffEntry* entry = LocateEntry(tag);
    if (entry == nullptr || entry->Count == 0) {
        return {};
    }
    if (IsByteType(entry->Type)) {
        return ValueBytes(*entry);
    }
    // Wider integers keep their low 8 bits, so a Short of 258 becomes 2. Types without integers
    // give an empty list.
    std::vector<std::uint8_t> bytes;
    for (const std::uint32_t value : IntegersOf(tag)) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

std::vector<float> TTiffDirectory::RealsOf(std::uint32_t tag) const {
    const TTiffEntry* entry = LocateEntry(tag);
    std::vector<float> values;
    if (entry == nullptr || entry->Count == 0) {
        return values;
    }
    const std::vector<std::uint8_t> bytes = ValueBytes(*entry);
    const std::size_t count = bytes.size() / TypeSize(entry->Type);
    for (std::size_t i = 0; i < count; ++i) {
        if (IsRationalType(entry->Type)) {
            values.push_back(static_cast<float>(Ratio(U32(&bytes[8 * i]), U32(&bytes[8 * i + 4]))));
        } else if (entry->Type == Float) {
            values.push_back(std::bit_cast<float>(U32(&bytes[4 * i])));
        } else if (entry->Type == Double) {
            // U32 already orders the bytes within each half. What remains is which half comes
            // first: the high one in big-endian files.
            const std::uint64_t high = U32(&bytes[8 * i + (bigEndian_ ? 0 : 4)]);
            const std::uint64_t low = U32(&bytes[8 * i + (bigEndian_ ? 4 : 0)]);
            values.push_back(static_cast<float>(std::bit_cast<double>((high << 32) | low)));
        } else if (const std::optional<std::uint32_t> value = IntegerAt(*entry, bytes, i)) {
            values.push_back(static_cast<float>(*value));
        }
    }
    return values;
}

}  // namespace velmora
