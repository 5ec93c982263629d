#include "gui/workbench/save_step.h"

#include "core/clean/catalogue.h"
#include "core/clean/pixel_cleaner.h"
#include "gui/platform/file_dialogs.h"
#include "gui/platform/local_path.h"
#include "gui/platform/message_box.h"
#include "gui/platform/remembered_choices.h"
#include "gui/platform/wait_cursor.h"

#include "core/base/file_moves.h"

#include <QByteArray>
#include <QCheckBox>
#include <QFile>

#include <filesystem>
#include <string_view>
#include <system_error>

#include <sys/stat.h>

namespace quenvale {
namespace {

// Anything by that name, a dangling link or a folder included, holds it.
bool NameTaken(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool EndsWithNoCase(const std::string& text, std::string_view end)
{
    if (text.size() < end.size())
        return false;
    for (std::size_t i = 0; i < end.size(); ++i) {
        const char c = text[text.size() - end.size() + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != end[i])
            return false;
    }
    return true;
}

std::string FileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A name as a person reads it; the bytes themselves are never made from it.
QString Shown(const std::string& bytes)
{
    return QFile::decodeName(QByteArray::fromStdString(bytes));
}

// The bytes the person chose. The dialog hands back text, and a name it could
// not show (not UTF-8) comes back changed: when the answer is the suggestion
// as it was shown, the suggestion's own bytes are meant.
std::string ChosenBytes(const QString& answer, const QString& shownSuggestion,
                        const std::string& suggestion)
{
    if (!suggestion.empty() && answer == shownSuggestion)
        return suggestion;
    return LocalPath(answer);
}

}  // namespace

QCheckBox* MakeKeepEncodingBox(const char* settingsKey, QWidget* parent)
{
    return MakeRememberedCheckBox(QString::fromLatin1(kKeepEncodingText),
                                  QString::fromLatin1(settingsKey), parent);
}

QString WithPictureExtension(const QString& path)
{
    if (path.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)
        || path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
        return path;
    return path + QLatin1String(".jpg");
}

std::string WithPictureExtension(const std::string& path)
{
    if (EndsWithNoCase(path, ".jpg") || EndsWithNoCase(path, ".jpeg"))
        return path;
    return path + ".jpg";
}

std::string SaveSuggestion(const std::string& picturePath)
{
    const std::size_t slash = picturePath.find_last_of('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : picturePath.substr(0, slash + 1);
    std::string base = FileNameOf(picturePath);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        base.erase(dot);
    std::string candidate = folder + base + "-clean.jpg";
    for (int n = 2; NameTaken(candidate); ++n)
        candidate = folder + base + "-clean-" + std::to_string(n) + ".jpg";
    return candidate;
}

QString ReplaceOriginalQuestion(const QString& name)
{
    return QStringLiteral("%1 is the original photo you are cleaning. Replacing it loses the "
                          "original for good. Do you want to replace it?")
        .arg(name);
}

bool SaveCleanedPicture(QWidget* parent, CPixelCleaner& cleaner, const QString& picturePath,
                        bool keepEncoding, QString& status)
{
    status.clear();
    const std::string picture = LocalPath(picturePath);
    const std::string suggestion = SaveSuggestion(picture);
    const QString shownSuggestion = Shown(suggestion);
    const QString asked = AskSaveFileName(parent, shownSuggestion);
    if (asked.isEmpty())
        return false;
    const std::string path = WithPictureExtension(ChosenBytes(asked, shownSuggestion, suggestion));

    // Whatever the dialog asked or could not ask, an existing file is judged
    // here by its bytes. Something that is not a file is left to the writer,
    // which refuses it.
    const bool exists = NameTaken(path) && IsWritableTarget(path);
    if (exists) {
        std::error_code error;
        const bool original = std::filesystem::equivalent(path, picture, error) && !error;
        const QString name = Shown(FileNameOf(path));
        const QString question = original ? ReplaceOriginalQuestion(name) : ReplaceQuestion(name);
        if (!AskToReplace(question))
            return false;
    }

    SaveOptions options;
    options.quality = kSaveQuality;
    options.keepEncoding = keepEncoding;
    // A file that takes a free name after the look is kept, not replaced.
    options.replaceExisting = exists;
    SaveResult result;
    Outcome saved;
    {
        WaitCursor wait;
        saved = cleaner.SavePhoto(path, options, result);
    }
    if (!saved) {
        std::string errorText = saved.Text();
        if (!exists && saved.Kind() == OutcomeKind::Exists)
            errorText = FileNameOf(path) + " already exists; it was not replaced.";
        const QString shown = Shown(errorText);
        ShowMessageBox(shown);
        status = QStringLiteral("Not saved: ") + shown;
        return false;
    }
    status = QStringLiteral("Saved as %1").arg(Shown(path));
    status += result.keptEncoding ? QStringLiteral(", keeping the original encoding.")
                                  : QStringLiteral(".");
    if (!saved.Text().empty())
        status += QLatin1Char(' ') + QString::fromStdString(saved.Text());
    return true;
}

}  // namespace quenvale
