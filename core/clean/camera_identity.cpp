/*
 * Turns a photo's EXIF text into a camera identity, and that identity into a label and the path of
 * its defect map. Fields from EXIF pass through OneLine first; CameraName and MapFileName then
 * both build on MakeAndModel. CameraMapPath joins the file name to DefectsFolder, which depends on
 * the environment and the user database, not on the camera. An empty path means there is nowhere
 * to keep a map, and no folder is created here.
 */
#include "core/clean/camera_identity.h"

#include "core/jpeg/exif_info.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace quenvale::defects {
namespace {

// FNV-1a over the raw identity: distinct cameras whose names clean to the same
// text still get distinct files.
std::uint64_t Checksum(const CameraIdentity& camera)
{
    std::uint64_t hash = 1469598103934665603ull;
    // The '\n' keeps the field borders in the hash: make "AB" with model "C" and make "A" with
    // model "BC" give different text. CameraFromExif has already replaced line breaks inside the
    // fields.
    const std::string all = camera.make + '\n' + camera.model + '\n' + camera.serial;
    for (unsigned char c : all) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool StartsWith(const std::string& text, const std::string& start)
{
    return !start.empty() && text.compare(0, start.size(), start) == 0;
}

std::string MakeAndModel(const CameraIdentity& camera)
{
    if (camera.make.empty() || StartsWith(camera.model, camera.make))
        return camera.model;
    if (camera.model.empty())
        return camera.make;
    return camera.make + ' ' + camera.model;
}

}  // namespace

CameraIdentity CameraFromExif(const ExifInfo& exif)
{
    // The map file holds each field on a line of its own; a control character
    // is kept out of the identity itself, so the file and the photo still agree.
    return {OneLine(exif.make), OneLine(exif.model), OneLine(exif.serial)};
}

std::string OneLine(std::string text)
{
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, pass the
    // < 0x20 test and become '?'.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

CameraIdentity CameraOfFile(const std::filesystem::path& photo)
{
    return CameraFromExif(ReadExifInfoFile(photo));
}

std::string CameraName(const CameraIdentity& camera)
{
    if (!camera.Known())
        return "an unknown camera";
    const std::string name = MakeAndModel(camera);
    return camera.serial.empty() ? name + ", no serial number"
                                 : name + ", serial " + camera.serial;
}

std::string MapFileName(const CameraIdentity& camera)
{
    const std::string serial = camera.serial.empty() ? "no-serial" : camera.serial;
    const std::string raw = MakeAndModel(camera) + "_" + serial;
    std::string name;
    bool lost = false;
    for (unsigned char c : raw) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        // A space does not count as lost text, so "Canon EOS 5D" with serial 1234567 becomes
        // Canon_EOS_5D_1234567.txt, without a checksum.
        if (c == ' ') {
            name += '_';
        } else if (plain) {
            name += char(c);
        } else {
            name += '_';
            lost = true;
        }
    }
    // No hidden name, and never "." or "..".
    while (!name.empty() && name.front() == '.') {
        name.erase(0, 1);
        lost = true;
    }
    constexpr std::size_t kLongest = 120;
    if (name.size() > kLongest) {
        name.resize(kLongest);
        lost = true;
    }
    // The checksum goes on after the cut, so shortening cannot remove it; the longest result is
    // 120 + 17 + 4 = 141 characters.
    if (lost || name.empty()) {
        char sum[24];
        std::snprintf(sum, sizeof sum, "-%016llx",
                      static_cast<unsigned long long>(Checksum(camera)));
        name += sum;
    }
    return name + ".txt";
}

std::filesystem::path DefectsFolder()
{
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string homeText = home && home[0] == '/' ? home : "";
        if (homeText.empty()) {
            if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
                homeText = entry->pw_dir;
        }
        // The user database's folder must be absolute too, or the map's place would depend on the
        // working directory.
        if (homeText.empty() || homeText[0] != '/')
            return {};
        base = std::filesystem::path(homeText) / ".local" / "share";
    }
    return base / "quenvale" / "defects";
}

std::filesystem::path CameraMapPath(const CameraIdentity& camera)
{
    const std::filesystem::path folder = DefectsFolder();
    // Joining to an empty folder would give a bare file name, relative to the working directory.
    return folder.empty() ? folder : folder / MapFileName(camera);
}

}  // namespace quenvale::defects
