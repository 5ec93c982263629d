/*
 * Pins down the texts worked out from a camera's make, model and serial number: the name shown to
 * people, the map's file name and the folder the maps live in. The first two tests pass identities
 * in directly, with one detour through EXIF data to show that control characters become question
 * marks. The last test changes HOME and XDG_DATA_HOME for the whole process, since the folder
 * follows the environment as it stands at each call.
 */
#include "core/clean/camera_identity.h"

#include "core/jpeg/exif_info.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quenvale::defects {
namespace {

TEST(CameraIdentity, NamesTheCameraForPeople)
{
    // The model already carries "Canon", so the make is not said twice; "D700" does not carry its
    // make, so the make goes in front.
    EXPECT_EQ(CameraName({"Canon", "Canon EOS 5D", "0420101234"}),
              "Canon EOS 5D, serial 0420101234");
    EXPECT_EQ(CameraName({"NIKON CORPORATION", "D700", ""}),
              "NIKON CORPORATION D700, no serial number");
    EXPECT_EQ(CameraName({}), "an unknown camera");
    ExifInfo exif;
    exif.make = "Evil\nMake";
    exif.model = "M\x7f";
    EXPECT_EQ(CameraFromExif(exif).make, "Evil?Make");
    EXPECT_EQ(CameraFromExif(exif).model, "M?");
}

TEST(CameraIdentity, MapFileNamesCannotLeaveTheFolder)
{
    struct Case {
        CameraIdentity camera;
        const char* plainStart;  // what the name starts with
    };
    // A start that ends in a dash belongs to a name in which cleaning changed something. Only the
    // start is compared, so what stands between that dash and ".txt" is left open here.
    const Case cases[] = {
        {{"Canon", "Canon EOS 5D", "0420101234"}, "Canon_EOS_5D_0420101234"},
        {{"Sony", "ILCE-7", ""}, "Sony_ILCE-7_no-serial"},
        {{"..", "..", "../../etc/passwd"}, "_.._.._etc_passwd-"},
        {{"", "/tmp/x", "1"}, "_tmp_x_1-"},
        {{"A", "B\nC", "\x01"}, "A_B_C__-"},
        {{".hidden", "", ""}, "hidden_no-serial-"},
        {{"", "", ""}, "_no-serial"},
        {{"Make", std::string(400, 'x'), "9"}, "Make_xxxx"},
    };
    for (const Case& c : cases) {
        const std::string name = MapFileName(c.camera);
        SCOPED_TRACE(name);
        // Searching backwards from position 0 can match only at 0, which makes this a test for
        // "starts with".
        EXPECT_EQ(name.rfind(c.plainStart, 0), 0u);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_NE(name.front(), '.');
        EXPECT_LE(name.size(), 160u);
        // The character is unsigned because isalnum is undefined for negative values.
        for (unsigned char ch : name)
            EXPECT_TRUE(std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.');
        EXPECT_EQ(name.substr(name.size() - 4), ".txt");
    }
    // Cameras whose names clean to the same text still keep apart.
    EXPECT_NE(MapFileName({"A", "B/C", "1"}), MapFileName({"A", "B_C", "1"}));
    EXPECT_NE(MapFileName({"A", "B", "1"}), MapFileName({"A", "B", "2"}));
}

TEST(CameraIdentity, FolderFollowsTheBaseDirectoryRules)
{
    const char* oldHome = std::getenv("HOME");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    const std::string home = oldHome ? oldHome : "";
    setenv("HOME", "/home/ann", 1);
    setenv("XDG_DATA_HOME", "/data/ann", 1);
    EXPECT_EQ(DefectsFolder(), "/data/ann/quenvale/defects");
    // A relative or empty XDG_DATA_HOME is not to be used.
    for (const char* ignored : {"relative/path", ""}) {
        setenv("XDG_DATA_HOME", ignored, 1);
        EXPECT_EQ(DefectsFolder(), "/home/ann/.local/share/quenvale/defects");
    }
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DefectsFolder(), "/home/ann/.local/share/quenvale/defects");
    EXPECT_EQ(CameraMapPath({"Sony", "ILCE-7", "5"}),
              "/home/ann/.local/share/quenvale/defects/Sony_ILCE-7_5.txt");
    if (oldHome)
        setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace quenvale::defects
