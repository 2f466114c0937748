#pragma once
// A photo's EXIF, XMP and IPTC as Exiv2 reads them from the source, edited to
// suit a scaled copy and written into the copy's container. Nothing here is
// used unless the user asks to keep the metadata: by default a copy carries
// none (no camera, no location).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmora {

struct TMetadataEdit {
    bool KeepLocation = false;  // GPS stays only when asked for
    bool Upright = false;       // the pixels were turned: orientation becomes 1
    std::uint32_t Width = 0;    // the copy's size, for the pixel-size tags
    std::uint32_t Height = 0;
};

class TPhotoMetadata {
public:
    TPhotoMetadata();
    ~TPhotoMetadata();
    TPhotoMetadata(TPhotoMetadata&&) noexcept;
    TPhotoMetadata& operator=(TPhotoMetadata&&) noexcept;

    // The metadata of the file at path. A file Exiv2 does not know, or whose
    // metadata it cannot read, gives empty metadata and problem says why.
    static TPhotoMetadata ReadFrom(const std::string& path, std::string& problem);
    // The same from a file's bytes held in memory.
    static TPhotoMetadata ReadFromBytes(std::span<const std::uint8_t> file, std::string& problem);
    // EXIF (a TIFF structure, header first) and an XMP packet a reader took
    // from its file; either may be empty.
    static TPhotoMetadata FromBlocks(std::span<const std::uint8_t> exif, const std::string& xmp,
                                     std::string& problem);

    bool Empty() const;
    // Drops the embedded thumbnail, the tags that describe the source's own
    // pixel storage and, unless kept, the location; sets orientation and size.
    // False when Exiv2 refused an edit: then nothing is left to copy.
    bool Edit(const TMetadataEdit& edit);

    // The copy (JPEG, WebP or PNG) with the metadata its container holds
    // (WebP: no IPTC). Raises EInvalidGraphic when Exiv2 refuses.
    std::vector<std::uint8_t> EmbedInto(std::span<const std::uint8_t> copy) const;
    // EXIF as a TIFF structure (header first) and XMP as a packet, for
    // containers Exiv2 does not write; empty when there is none.
    std::vector<std::uint8_t> ExifBlock() const;
    std::vector<std::uint8_t> XmpPacket() const;

private:
    // Reads what open() gives, an Exiv2 image; Exiv2's refusals become problem.
    template <typename Open>
    static TPhotoMetadata ReadOpened(Open open, std::string& problem);

    void EditTags(const TMetadataEdit& edit);

    struct TData;
    std::unique_ptr<TData> data_;
};

}  // namespace velmora
