/*
 * Holds a picture's EXIF, XMP and IPTC as Exiv2 containers, adjusts them for a copy, and writes
 * them into an encoded file or out as separate blocks. Reading reports trouble through the problem
 * string and gives back empty metadata, while the writing methods throw EInvalidGraphic. The
 * writers put out the held tags as they stand, so Edit has to come after reading and before them
 * when the copy's size, orientation or location differs from the source.
 */
#include "platform/Metadata.h"

// Exiv2 0.27's headers name std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <exiv2/matroskavideo.hpp>
#include <exiv2/quicktimevideo.hpp>
#include <exiv2/riffvideo.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "platform/Exceptions.h"

namespace velmora {
namespace {

// XMP's toolkit must be set up once before threads use it, and Exiv2's
// complaints about odd files would otherwise go straight to stderr.
void PrepareExiv2() {
    // Threads that arrive during the setup wait until it is done. If it throws, the flag stays
    // unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // HEIF, AVIF and JPEG XL files are ISO base media: off by default in
        // Exiv2 0.27, they would otherwise go to its QuickTime parser, which
        // finds nothing in them.
        Exiv2::enableBMFF(true);
        Exiv2::XmpParser::initialize();
    });
}

// Tags of a TIFF source's first directory that describe how its own pixels
// are stored: wrong for any copy, and harmful in a JPEG's EXIF.
constexpr const char* kStorageTags[] = {
    "Exif.Image.NewSubfileType",  "Exif.Image.SubfileType",         "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",     "Exif.Image.BitsPerSample",       "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation", "Exif.Image.StripOffsets", "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",    "Exif.Image.StripByteCounts",     "Exif.Image.PlanarConfiguration",
    "Exif.Image.TileWidth",       "Exif.Image.TileLength",          "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",  "Exif.Image.SubIFDs",             "Exif.Image.Predictor",
    "Exif.Image.ExtraSamples",    "Exif.Image.SampleFormat",        "Exif.Image.ColorMap",
    "Exif.Image.JPEGTables",      "Exif.Image.YCbCrSubSampling",    "Exif.Image.YCbCrPositioning",
    "Exif.Image.FillOrder",       "Exif.Image.Threshholding",       "Exif.Image.GrayResponseUnit",
};

// Exiv2's video parsers (QuickTime, RIFF, Matroska, ASF) read past their
// buffers on crafted files, and hold no picture metadata Velmora could keep.
bool IsVideo(int imageType) {
    constexpr int kAsf = 24;  // Exiv2::ImageType::asf, whose header does not compile on its own
    return imageType == Exiv2::ImageType::qtime || imageType == Exiv2::ImageType::riff ||
           imageType == Exiv2::ImageType::mkv || imageType == kAsf;
}

template <typename Data, typename Test>
void EraseIf(Data& data, Test test) {
    // erase answers the element after the removed one, so the loop never steps from a dead
    // iterator, and end() is asked afresh each round because erasing moves it.
    for (auto it = data.begin(); it != data.end();) {
        it = test(*it) ? data.erase(it) : std::next(it);
    }
}

// Removes every datum with the key, as a container may hold the same key more than once; an absent
// key changes nothing.
template <typename Data>
void EraseKey(Data& data, const std::string& key) {
    EraseIf(data, [&](const auto& datum) { return datum.key() == key; });
}

// Looks a key up without adding it, which the containers' operator[] would do.
template <typename Data, typename Key>
bool Has(const Data& data, const char* key) {
    return data.findKey(Key(key)) != data.end();
}

}  // namespace

struct TPhotoMetadata::TData {
    Exiv2::ExifData Exif;
    Exiv2::XmpData Xmp;
    Exiv2::IptcData Iptc;
};

TPhotoMetadata::TPhotoMetadata() : data_(std::make_unique<TData>()) {}
// The destructor and the moves are defaulted here, where TData is complete, as unique_ptr needs to
// delete it. A moved-from object holds no data and may only be assigned to or destroyed.
TPhotoMetadata::~TPhotoMetadata() = default;
TPhotoMetadata::TPhotoMetadata(TPhotoMetadata&&) noexcept = default;
TPhotoMetadata& TPhotoMetadata::operator=(TPhotoMetadata&&) noexcept = default;

TPhotoMetadata TPhotoMetadata::ReadFrom(const std::string& path, std::string& problem) {
    // The opening is passed as a callable so that it runs after the library's setup and inside the
    // try of ReadOpened, which handles its errors too.
    return ReadOpened([&] { return Exiv2::ImageFactory::open(path); }, problem);
}

TPhotoMetadata TPhotoMetadata::ReadFromBytes(std::span<const std::uint8_t> file, std::string& problem) {
    return ReadOpened([&] { return Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size())); }, problem);
}

template <typename Open>
TPhotoMetadata TPhotoMetadata::ReadOpened(Open open, std::string& problem) {
    PrepareExiv2();
    TPhotoMetadata metadata;
    problem.clear();
    try {
        auto image = open();
        // Tested before readMetadata, since that call is what runs the parser. A video gives empty
        // metadata and no problem.
        if (IsVideo(image->imageType())) {
            return metadata;
        }
        image->readMetadata();
        // Copied out, because the image owns its containers and dies at the end of this block.
        metadata.data_->Exif = image->exifData();
        metadata.data_->Xmp = image->xmpData();
        metadata.data_->Iptc = image->iptcData();
    } catch (const std::exception& e) {
        // Exiv2 knows fewer formats than the readers do; that is no error.
        metadata = TPhotoMetadata();
        const std::string text = e.what();
        // The case is told by the wording of the message alone: if either phrase changed, an
        // unsupported format would be reported as a problem.
        if (text.find("not supported") == std::string::npos &&
            text.find("unknown image type") == std::string::npos) {
            problem = "its metadata could not be read (" + text + ")";
        }
    }
    return metadata;
}

TPhotoMetadata TPhotoMetadata::FromBlocks(std::span<const std::uint8_t> exif, const std::string& xmp,
                                          std::string& problem) {
    PrepareExiv2();
    TPhotoMetadata metadata;
    problem.clear();
    try {
        if (!exif.empty()) {
            Exiv2::ExifParser::decode(metadata.data_->Exif, exif.data(), static_cast<std::uint32_t>(exif.size()));
        }
        // This decoder reports a bad packet by its return code, so it is turned into an exception
        // to share the cleanup below. That also drops EXIF already decoded: the result is both
        // blocks or neither.
        if (!xmp.empty() && Exiv2::XmpParser::decode(metadata.data_->Xmp, xmp) != 0) {
            throw std::runtime_error("the XMP packet is not valid");
        }
    } catch (const std::exception& e) {
        metadata = TPhotoMetadata();
        problem = "its metadata could not be read (" + std::string(e.what()) + ")";
    }
    return metadata;
}

bool TPhotoMetadata::Empty() const { return data_->Exif.empty() && data_->Xmp.empty() && data_->Iptc.empty(); }

bool TPhotoMetadata::Edit(const TMetadataEdit& edit) {
    try {
        EditTags(edit);
        return true;
    } catch (const Exiv2::AnyError&) {
        // Half-edited metadata could still hold the location: keep none.
        *data_ = TData();
        return false;
    }
}

void TPhotoMetadata::EditTags(const TMetadataEdit& edit) {
    Exiv2::ExifData& exif = data_->Exif;
    Exiv2::XmpData& xmp = data_->Xmp;
    // The embedded thumbnail still shows the source picture, not the edited copy.
    Exiv2::ExifThumb(exif).erase();
    for (const char* key : kStorageTags) {
        EraseKey(exif, key);
    }
    if (!edit.KeepLocation) {
        EraseIf(exif, [](const Exiv2::Exifdatum& d) { return d.groupName() == "GPSInfo"; });
        // The pointer to the GPS directory belongs to the Image group, so the group test above
        // misses it.
        EraseKey(exif, "Exif.Image.GPSTag");
        EraseIf(xmp, [](const Exiv2::Xmpdatum& d) { return d.key().starts_with("Xmp.exif.GPS"); });
    }
    // Orientation 1 means the rows are stored upright; an old value such as 6 would make viewers
    // turn the picture again. It is set only where present.
    if (edit.Upright) {
        if (Has<Exiv2::ExifData, Exiv2::ExifKey>(exif, "Exif.Image.Orientation")) {
            exif["Exif.Image.Orientation"] = std::uint16_t{1};
        }
        if (Has<Exiv2::XmpData, Exiv2::XmpKey>(xmp, "Xmp.tiff.Orientation")) {
            xmp["Xmp.tiff.Orientation"] = "1";
        }
    }
    // Tested after the erasing: a source with nothing but storage tags stays without EXIF. Any
    // other gets both sizes, even if it had none before.
    if (!exif.empty()) {
        exif["Exif.Photo.PixelXDimension"] = edit.Width;
        exif["Exif.Photo.PixelYDimension"] = edit.Height;
    }
    // Unlike EXIF, XMP sizes are only updated where they exist, and as text: for an 800 by 600
    // copy, a present Xmp.tiff.ImageWidth becomes "800".
    for (const auto& [key, value] : {std::pair{"Xmp.exif.PixelXDimension", edit.Width},
                                     std::pair{"Xmp.exif.PixelYDimension", edit.Height},
                                     std::pair{"Xmp.tiff.ImageWidth", edit.Width},
                                     std::pair{"Xmp.tiff.ImageLength", edit.Height}}) {
        if (Has<Exiv2::XmpData, Exiv2::XmpKey>(xmp, key)) {
            xmp[key] = std::to_string(value);
        }
    }
}

std::vector<std::uint8_t> TPhotoMetadata::EmbedInto(std::span<const std::uint8_t> copy) const {
    PrepareExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(copy.data(), static_cast<long>(copy.size()));
        // Exiv2 writes the container's profile from what it read, dropping the
        // one the encoder put there unread.
        image->readMetadata();
        image->setExifData(data_->Exif);
        image->setXmpData(data_->Xmp);
        // IPTC is left out for containers Exiv2 cannot write it to.
        if ((image->checkMode(Exiv2::mdIptc) & Exiv2::amWrite) != 0) {
            image->setIptcData(data_->Iptc);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // Opening again puts the position back at the start, so the read below gets the whole
        // file.
        if (io.open() != 0) {
            throw EInvalidGraphic("The copy's metadata could not be written");
        }
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        io.close();
        // Copied into the vector, as written frees its buffer on return.
        return {written.pData_, written.pData_ + written.size_};
    } catch (const Exiv2::AnyError& e) {
        throw EInvalidGraphic(std::string("The copy's metadata could not be written: ") + e.what());
    }
}

std::vector<std::uint8_t> TPhotoMetadata::ExifBlock() const {
    if (data_->Exif.empty()) {
        return {};
    }
    Exiv2::Blob blob;
    try {
        // Gives a bare TIFF structure beginning with "II", without the "Exif" prefix of a JPEG
        // segment.
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data_->Exif);
    } catch (const Exiv2::AnyError& e) {
        throw EInvalidGraphic(std::string("The copy's metadata could not be written: ") + e.what());
    }
    return blob;
}

std::vector<std::uint8_t> TPhotoMetadata::XmpPacket() const {
    std::string packet;
    try {
        // No XMP and a failure code both give an empty packet; only a thrown error reaches the
        // caller as an exception.
        if (data_->Xmp.empty() || Exiv2::XmpParser::encode(packet, data_->Xmp) != 0) {
            return {};
        }
    } catch (const Exiv2::AnyError& e) {
        throw EInvalidGraphic(std::string("The copy's metadata could not be written: ") + e.what());
    }
    return {packet.begin(), packet.end()};
}

}  // namespace velmora
