#include "platform/SafeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace velmora {
namespace {

// A new, exclusively created file beside fileName, with the usual
// permissions (0666 less the umask) rather than a temp file's 0600.
std::string CreateTempBeside(const std::string& fileName) {
    std::random_device random;
    const std::string folder = ExtractFilePath(fileName);
    const std::string name = ExtractFileName(fileName);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
        const std::string candidate = folder + "." + name + suffix + ".part";
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    throw EFCreateError(msg::CannotCreateFile, {fileName});
}

}  // namespace

void WriteFileReplacing(const std::string& fileName, const std::function<void(TStream&)>& write) {
    const std::string temp = CreateTempBeside(fileName);
    try {
        TFileStream stream(temp, TFileMode::fmCreate);
        write(stream);
        stream.Close();
        if (std::rename(temp.c_str(), fileName.c_str()) != 0) {
            throw EFCreateError(msg::CannotCreateFile, {fileName});
        }
    } catch (...) {
        std::remove(temp.c_str());
        throw;
    }
}

}  // namespace velmora
