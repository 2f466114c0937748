/*
 * Holds the texts that readers put into their exceptions and progress reports. Each %s is filled
 * from the argument list given with the pattern, so the number and order of placeholders in a text
 * must match its callers.
 */
#pragma once
// The reader message texts of the program's string table.

#include "codecs/Messages.h"

namespace velmora::msg {

// Takes the format's short name. It serves both a failed probe and a picture with a zero width or
// height.
inline constexpr const char* InvalidImage = "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr const char* InvalidColorFormat = "Invalid color format in %s file.";
inline constexpr const char* ReaderStreamReadError = "Stream read error in %s file.";
// Takes two arguments: the feature first, then the file format.
inline constexpr const char* UnsupportedFeature = "Cannot load image. %s not supported for %s files.";
inline constexpr const char* CompressionSchemeIs = "The compression scheme is";
inline constexpr const char* InvalidCrc = "Cannot load image. CRC error found in %s file.";
inline constexpr const char* CompressionErrorIn = "Cannot load image. Compression error found in %s file.";
inline constexpr const char* ExtraCompressedData = "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char* InvalidPalette = "Cannot load image. Palette in %s file is invalid.";
// Has no placeholder, as the format is already named.
inline constexpr const char* UnknownCriticalChunk = "Cannot load PNG image. Unexpected but critical chunk detected.";
// A format library refused the file: its name and its own reason.
inline constexpr const char* LibraryRefused = "Cannot load image. The %s decoder reports: %s.";
inline constexpr const char* DuplicateRegistration = "Attempt to register %s twice.";

// Progress stages.
inline constexpr const char* Preparing = "Preparing...";
inline constexpr const char* LoadingData = "Loading data...";
inline constexpr const char* Upsampling = "Upsampling...";
inline constexpr const char* Transfering = "Transfering...";

}  // namespace velmora::msg
