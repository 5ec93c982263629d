#include "gui/app/open_arguments.h"

#include "core/jpeg/picture_loading.h"
#include "gui/platform/local_path.h"

#include <filesystem>
#include <system_error>

namespace quenvale {

OpenTarget TargetOf(const QStringList& arguments)
{
    OpenTarget target;
    if (arguments.isEmpty())
        return target;
    if (arguments.size() > 1) {
        target.kind = OpenTarget::Kind::Error;
        target.error = QStringLiteral("Give one picture or one folder to open.");
        return target;
    }
    // Judged by the path's own bytes, so a name that is not UTF-8 opens too.
    const std::filesystem::path bytes(LocalPath(arguments.first()));
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(bytes, error);
    target.path = FromLocalPath((error ? bytes : absolute).lexically_normal().string());
    if (target.path.size() > 1 && target.path.endsWith(QLatin1Char('/')))
        target.path.chop(1);
    const auto status = std::filesystem::status(bytes, error);
    if (!std::filesystem::exists(status)) {
        target.kind = OpenTarget::Kind::Error;
        // Said as every window says a picture it cannot open.
        target.error = DisplayName(
            LoadFailureText(LocalPath(arguments.first()), DecodeStatus::CannotOpen));
        return target;
    }
    target.kind = std::filesystem::is_directory(status) ? OpenTarget::Kind::Folder
                                                        : OpenTarget::Kind::Picture;
    return target;
}

}  // namespace quenvale
