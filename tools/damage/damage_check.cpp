/*
 * Runs one damaged picture through the code under test and reports the first promise it finds
 * broken as text. CheckDamagedFile works in this process: it sets the loader's verdict against the
 * size read separately from the header, then tries the thumbnail, the cleaning operations and a
 * save that must load again. CheckCommandLine runs the cleaner as a child process and holds its
 * exit status, output file and error text against an expected verdict. Both use fixed file names
 * in workFolder, so checks running at once need a folder each.
 */
#include "tools/damage/damage_check.h"

#include "core/clean/catalogue.h"
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/picture_loading.h"
#include "core/thumbs/thumbnail_loading.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quenvale::damage {
namespace {

std::string SizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// The picture's size as its header gives it, or false when the header is refused.
bool HeaderSize(const std::string& path, int& width, int& height)
{
    PictureFileBytes bytes;
    DecodedInfo info;
    PictureHeader header;
    // The header can only be parsed once the file's bytes are in memory. On failure width and
    // height are left as they were, so the caller sets them first.
    if (ReadPictureFile(path, bytes, info, PictureOnly()) != DecodeStatus::Ok ||
        ReadPictureHeader(bytes.data.get(), bytes.size, header) != DecodeStatus::Ok)
        return false;
    width = header.width;
    height = header.height;
    return true;
}

std::string ReadText(const std::string& path)
{
    // A file that cannot be opened gives the same empty text as an empty one.
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace

CheckResult CheckDamagedFile(const std::string& path, const std::string& workFolder)
{
    CheckResult result;
    int headerWidth = 0, headerHeight = 0;
    const bool headerOk = HeaderSize(path, headerWidth, headerHeight);

    CPixelCleaner cleaner;
    const Outcome loaded = cleaner.LoadPhoto(path, CPixelCleaner::SLOT_ORIGINAL);
    // Whether a picture loaded is judged by the bitmap itself, not by the returned outcome, so the
    // checks below can catch the two disagreeing.
    result.loaded = !cleaner.m_pOriginal->IsEmpty();
    result.width = cleaner.m_nWidth;
    result.height = cleaner.m_nHeight;
    if (!result.loaded) {
        if (loaded || loaded.Text() != kCannotFindImageData)
            result.problem = "refused without the loader's message";
    } else if (!loaded || !loaded.Text().empty()) {
        result.problem = "loaded with a message: " + loaded.Text();
    } else if (!headerOk || headerWidth != result.width || headerHeight != result.height) {
        result.problem = "loaded as " + SizeText(result.width, result.height) + " but its header " +
                         (headerOk ? "says " + SizeText(headerWidth, headerHeight) : "is refused");
    }

    // The browser reads the same file its own way, for a thumbnail.
    const ThumbnailResult thumb = LoadThumbnail(path, 100);
    if (thumb.status == DecodeStatus::Ok) {
        // thumb.width and thumb.height are the size of the whole picture, and the bitmap in
        // thumb.thumbnail must have the size FitThumbnail derives from them. A status other than
        // Ok is not counted as a problem.
        const ThumbnailSize fitted = FitThumbnail(thumb.width, thumb.height, 100);
        if (thumb.thumbnail.Width() != fitted.width || thumb.thumbnail.Height() != fitted.height)
            result.problem = "thumbnail of the wrong size";
        // Needs a header size to compare with, and leaves a problem found earlier in place.
        if (result.problem.empty() && headerOk &&
            (thumb.width != headerWidth || thumb.height != headerHeight))
            result.problem = "thumbnail of a " + SizeText(thumb.width, thumb.height) + " picture";
    }

    if (result.loaded && result.problem.empty()) {
        cleaner.Recover();
        // The operations run one after another on the same cleaner, so each starts from what the
        // ones before it left.
        for (int operation = 0; operation < kOperationCount; ++operation)
            RunOperation(cleaner, operation,
                         ArgumentsFromSliders(operation, kDefaultSensibility, kDefaultQuality));
        const std::string saved = workFolder + "/saved.jpg";
        if (const Outcome written = cleaner.SavePhoto(saved, kSaveQuality); !written) {
            result.problem = "not saved: " + written.Text();
        } else {
            // Comparing with the size at loading also holds the operations to keeping the
            // picture's dimensions.
            CBitmap again;
            if (DecodePictureFile(saved, again) != DecodeStatus::Ok ||
                again.Width() != result.width || again.Height() != result.height)
                result.problem = "saved file does not load with the picture's size";
            ::unlink(saved.c_str());
        }
    }
    return result;
}

std::string CheckCommandLine(const std::string& program, const std::string& path,
                             const std::string& workFolder, bool loaded)
{
    const std::string output = workFolder + "/cli.jpg";
    // The output is removed before the run, because a file left by an earlier one would pass for a
    // picture written now.
    const std::string errors = workFolder + "/cli.stderr";
    ::unlink(output.c_str());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn wants a null-terminated array of non-const pointers, which point into strings
    // that outlive the call. It does not search PATH, so program must be a usable path.
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()),
                               const_cast<char*>(output.c_str()), nullptr};
    pid_t child = 0;
    // The error comes back as the return value, not through errno.
    const int spawnError = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0)
        return "could not start " + program;
    int status = 0;
    // A wait interrupted by a signal is taken up again, so that status is filled in and the error
    // text is complete before it is read.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string text = ReadText(errors);
    struct stat written {};
    const bool wrote = ::stat(output.c_str(), &written) == 0;
    ::unlink(output.c_str());
    ::unlink(errors.c_str());

    // Comes first because WEXITSTATUS means something only for a child that exited by itself.
    if (WIFSIGNALED(status))
        return "command line ended by signal " + std::to_string(WTERMSIG(status));
    // Looked for before the exit status, since a program can print a "runtime error" report and
    // still go on to exit with 0.
    if (text.find("Sanitizer") != std::string::npos || text.find("runtime error") != std::string::npos)
        return "command line: sanitizer report: " + text.substr(0, 400);
    const int code = WEXITSTATUS(status);
    if (loaded && (code != 0 || !wrote))
        return "command line failed on a picture that loads: " + text;
    // The message may stand among other text, so it is searched for and not compared whole. A
    // status such as 127 is reported even when no file was written.
    if (!loaded && (code != 1 || wrote || text.find(kCannotFindImageData) == std::string::npos))
        return "command line refused without its message (status " + std::to_string(code) + "): " + text;
    return {};
}

}  // namespace quenvale::damage
