#pragma once
// Which camera took a photo, as far as its EXIF block says, and where that
// camera's defect map is kept. Sensor defects belong to one body, so the serial
// number is part of the identity whenever the camera wrote one.
#include <filesystem>
#include <string>

namespace quenvale {

struct ExifInfo;

namespace defects {

struct CameraIdentity {
    std::string make;
    std::string model;
    std::string serial;  // empty: the camera is keyed by make and model only

    bool Known() const { return !make.empty() || !model.empty(); }
    bool operator==(const CameraIdentity&) const = default;
};

CameraIdentity CameraFromExif(const ExifInfo& exif);

// text with every control character as "?": a camera's text is written on one
// line of a map file, where a line break must not start a line of its own.
std::string OneLine(std::string text);
CameraIdentity CameraOfFile(const std::filesystem::path& photo);

// "Canon EOS 5D, serial 1234567" or "Canon EOS 5D, no serial number"; the make
// is left out when the model starts with it. "an unknown camera" when none is known.
std::string CameraName(const CameraIdentity& camera);

// A file name for the camera's map that outside input cannot turn into another
// path: letters, digits, '.', '-' and '_' only, never starting with a dot, of
// bounded length, with a checksum of the full identity whenever text was lost.
std::string MapFileName(const CameraIdentity& camera);

// $XDG_DATA_HOME/quenvale/defects, or ~/.local/share/quenvale/defects when
// XDG_DATA_HOME is unset, empty or relative (as the base directory rules say).
// Empty when no home folder is known either.
std::filesystem::path DefectsFolder();

// DefectsFolder() / MapFileName(camera); empty when there is no folder.
std::filesystem::path CameraMapPath(const CameraIdentity& camera);

}  // namespace defects
}  // namespace quenvale
