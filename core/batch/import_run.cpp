#include "core/batch/import_run.h"

#include "core/base/file_errors.h"
#include "core/base/file_moves.h"
#include "core/base/paths.h"
#include "core/base/worker_threads.h"
#include "core/batch/import_index.h"
#include "core/clean/camera_identity.h"
#include "core/clean/catalogue.h"
#include "core/clean/defect_photos.h"
#include "core/clean/pixel_cleaner.h"
#include "core/jpeg/bitmap.h"
#include "core/jpeg/exif_info.h"
#include "core/jpeg/picture_loading.h"
#include "core/jpeg/picture_saving.h"
#include "core/jpeg/picture_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quenvale {
namespace {

namespace fs = std::filesystem;

// Memory for a file's bytes that keeps its size from one photo to the next
// and is never cleared before it is filled: fresh or zeroed pages for every
// photo cost as much as the copy itself.
struct ByteBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
    std::size_t size = 0;

    void Reserve(std::size_t wanted)
    {
        if (wanted <= capacity)
            return;
        const std::size_t grown = std::max(wanted, capacity + capacity / 2);
        std::unique_ptr<std::uint8_t[]> larger(new std::uint8_t[grown]);
        if (size > 0)
            std::memcpy(larger.get(), data.get(), size);
        data = std::move(larger);
        capacity = grown;
    }
};

// Files are read in pieces that stay in the processor's cache, so that a
// piece is hashed or compared while it is there rather than fetched again
// from memory.
constexpr std::size_t kPiece = 256 * 1024;

int OpenRegular(const std::string& path, struct stat& st)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -errno;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        return -err;
    }
    return fd;
}

// One read, again when a signal interrupts it: the bytes read, or minus the
// errno value.
ssize_t ReadPiece(int fd, std::uint8_t* into, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0 || errno != EINTR)
            return got >= 0 ? got : -ssize_t(errno);
    }
}

// Reads all of a regular file, opened for reading only, each piece handed to
// hasher (when given) as it arrives. 0 or an errno value.
int ReadWholeFile(const std::string& path, ByteBuffer& bytes, struct stat* info = nullptr,
                  SourceHasher* hasher = nullptr)
{
    struct stat st {};
    const int fd = OpenRegular(path, st);
    if (fd < 0)
        return -fd;
    // One byte more than the file holds, so that its end is seen without growing.
    bytes.size = 0;
    bytes.Reserve(std::size_t(st.st_size) + 1);
    for (;;) {
        if (bytes.size == bytes.capacity)
            bytes.Reserve(bytes.capacity + kPiece);  // the file grew while it was read
        const ssize_t got = ReadPiece(fd, bytes.data.get() + bytes.size,
                                      std::min(kPiece, bytes.capacity - bytes.size));
        if (got < 0) {
            ::close(fd);
            return int(-got);
        }
        if (got == 0)
            break;
        if (hasher)
            hasher->Update(bytes.data.get() + bytes.size, std::size_t(got));
        bytes.size += std::size_t(got);
    }
    ::close(fd);
    if (info)
        *info = st;
    return 0;
}

// Whether the file at path holds exactly bytes, read piece by piece through
// piece (kPiece long). 0 or the errno value of a failed read.
int CompareWithFile(const std::string& path, const ByteBuffer& bytes, std::uint8_t* piece,
                    bool& same)
{
    same = false;
    struct stat st {};
    const int fd = OpenRegular(path, st);
    if (fd < 0)
        return -fd;
    if (std::uint64_t(st.st_size) != bytes.size) {
        ::close(fd);
        return 0;
    }
    std::size_t done = 0;
    for (;;) {
        const ssize_t got = ReadPiece(fd, piece, kPiece);
        if (got < 0) {
            ::close(fd);
            return int(-got);
        }
        if (got == 0)
            break;
        if (std::size_t(got) > bytes.size - done ||
            std::memcmp(piece, bytes.data.get() + done, std::size_t(got)) != 0) {
            ::close(fd);
            return 0;
        }
        done += std::size_t(got);
    }
    ::close(fd);
    same = done == bytes.size;
    return 0;
}

// Writes bytes into a new file at path (never an existing one); a file it
// could not write whole is removed again.
int WriteNewFile(const std::string& path, const ByteBuffer& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    std::size_t done = 0;
    int err = 0;
    while (done < bytes.size) {
        const ssize_t put = ::write(fd, bytes.data.get() + done, bytes.size - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            err = put < 0 ? errno : ENOSPC;
            break;
        }
        done += std::size_t(put);
    }
    // The disk starts writing now, while the next photos are read, rather
    // than all at once in the flush that ends the import. Only a start: the
    // flush is still what makes the photos durable.
    if (err == 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (::close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        ::unlink(path.c_str());
    return err;
}

bool SameBytes(const std::string& path, const ByteBuffer& bytes, std::uint8_t* piece)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::uint64_t(st.st_size) != bytes.size)
        return false;
    bool same = false;
    return CompareWithFile(path, bytes, piece, same) == 0 && same;
}

Outcome WriteFailure(int err, const std::string& path)
{
    // A file-size limit stops a write as a full disk does.
    return FileOutcome(err == EFBIG ? ENOSPC : err, path);
}

enum class Written { Cleaned, NotCleaned, Failed };

}  // namespace

class ImportRunner {
public:
    ImportRunner(const ImportOptions& options, const ImportCallbacks& callbacks,
                 std::vector<ImportSource> photos, ImportIndex& index)
        : m_options(options), m_callbacks(callbacks), m_photos(std::move(photos)),
          m_index(index), m_results(m_photos.size()), m_turnTaken(m_photos.size(), false)
    {
        for (const ImportSource& photo : m_photos)
            m_total += photo.size;
    }

    ImportSummary Run()
    {
        int threads = m_options.threads;
        if (threads <= 0)
            threads = std::clamp(int(std::thread::hardware_concurrency()), 1, 4);
        threads = std::max(1, std::min(threads, int(m_photos.size())));
        RunOnWorkers(threads, [this](int) { Work(); });
        m_summary.notStarted = int(m_photos.size()) - m_next;
        m_summary.stopped = m_summary.notStarted > 0 || !m_summary.outcome;
        return m_summary;
    }

private:
    // Each thread's memory for the files it reads, and its hasher.
    struct Buffers {
        explicit Buffers(bool withSha256) : hasher(withSha256) {}
        ByteBuffer source;
        ByteBuffer back;  // a cleaned photo as read back
        std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(kPiece);
        SourceHasher hasher;
        // One photo pair for all the thread's photos: its working grid is
        // used again by the next photo of the same size rather than mapped
        // afresh, whose pages the system would clear first.
        CPixelCleaner cleaner;
    };

    void Work()
    {
        Buffers buffers(m_index.HoldsSha256());
        for (;;) {
            int index;
            {
                std::lock_guard lock(m_mutex);
                if (m_next >= int(m_photos.size()) || m_stop)
                    return;
                if (m_callbacks.stopRequested && m_callbacks.stopRequested()) {
                    m_stop = true;
                    return;
                }
                index = m_next++;
                if (m_callbacks.photoStarted)
                    m_callbacks.photoStarted(index, m_photos[std::size_t(index)],
                                             int(m_photos.size()));
            }
            ImportPhotoResult result = ImportOne(index, buffers);
            std::lock_guard lock(m_mutex);
            PassTurnLocked(index);
            m_results[std::size_t(index)] = std::move(result);
            // Results leave in the order the photos were found.
            while (m_reported < int(m_results.size()) && m_results[std::size_t(m_reported)]) {
                const ImportPhotoResult& done = *m_results[std::size_t(m_reported)];
                switch (done.outcome) {
                case ImportOutcome::Cleaned: ++m_summary.cleaned; [[fallthrough]];
                case ImportOutcome::Copied: ++m_summary.imported; break;
                case ImportOutcome::AlreadyImported: ++m_summary.already; break;
                case ImportOutcome::Failed: ++m_summary.failed; break;
                }
                if (m_callbacks.photoDone)
                    m_callbacks.photoDone(done);
                m_done += m_photos[std::size_t(m_reported)].size;
                if (m_callbacks.progress)
                    m_callbacks.progress(m_done, m_total);
                m_results[std::size_t(m_reported)].reset();
                ++m_reported;
            }
        }
    }

    // Photos are named in the order they were found, whichever thread is
    // done first, so that IMG_0001.JPG of the first folder is the one that
    // keeps its name, and the first of two copies is the one imported.
    void PassTurnLocked(int index)
    {
        m_turnTaken[std::size_t(index)] = true;
        while (m_nextTurn < int(m_turnTaken.size()) && m_turnTaken[std::size_t(m_nextTurn)])
            ++m_nextTurn;
        m_turn.notify_all();
    }

    // A source's hash, and its SHA-256 when the index holds lines of that kind.
    struct Hashes {
        std::string current;
        std::string sha256;
    };

    const std::string* FindLocked(const Hashes& hash) const
    {
        const std::string* there = m_index.Find(hash.current);
        if (!there && !hash.sha256.empty())
            there = m_index.Find(hash.sha256);
        return there;
    }

    void Step(ImportStep step, int index) const
    {
        if (m_options.stepReached)
            m_options.stepReached(step, index);
    }

    // Stops the run after the photos being worked on: the disk is full or the
    // destination cannot be written, and every photo after would fail the same way.
    void StopForLocked(const Outcome& reason)
    {
        m_stop = true;
        if (m_summary.outcome)
            m_summary.outcome = reason;
    }

    // The first time the run writes into folder: temporaries that a killed
    // import (or a killed save) left there are removed.
    void PrepareFolderLocked(const std::string& folder)
    {
        if (!m_prepared.insert(folder).second)
            return;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (IsStaleTemporary(name, "import") || IsStaleSaveTemporary(name))
                ::unlink(it->path().c_str());
        }
    }

    // A free name: whatever holds a name (another process's file, however it
    // got there) is never written over or removed.
    std::string TemporaryPath(const std::string& folder, const std::string& name)
    {
        for (;;) {
            const std::string path =
                JoinPath(folder, HiddenTemporaryStem(name, "import") +
                                     std::to_string(long(::getpid())) + "-" +
                                     std::to_string(m_tempCounter++) + ".tmp");
            struct stat st {};
            if (::lstat(path.c_str(), &st) != 0)
                return path;
        }
    }

    // Cleans the photo with its camera's map into temp, keeping its encoding.
    // NotCleaned (note set) when the map does not fit it or its encoding cannot
    // be kept: it is then copied as it is rather than re-encoded or dropped.
    // Failed with why in failure when the cleaned photo cannot be written.
    Written CleanInto(CPixelCleaner& cleaner, const ImportSource& photo, const std::string& temp,
                      ImportPhotoResult& result, Outcome& failure)
    {
        if (const Outcome loaded = cleaner.LoadForCleaning(photo.path, true); !loaded) {
            result.note = "It could not be decoded (" + loaded.Text() +
                          "); it was copied as it is, not cleaned.";
            return Written::NotCleaned;
        }
        if (cleaner.Source()->Incomplete()) {
            result.note = "It is incomplete; it was copied as it is, not cleaned.";
            return Written::NotCleaned;
        }

        static const int kDefects = OperationFromName("defects");
        defects::DefectMap map;
        if (const Outcome found =
                defects::MapForPhoto(photo.path, {}, cleaner.m_nWidth, cleaner.m_nHeight, map);
            !found) {
            result.note = found.Text() + " It was copied as it is, not cleaned.";
            return Written::NotCleaned;
        }
        OperationArguments arguments =
            ArgumentsFromSliders(kDefects, kDefaultSensibility, kDefaultQuality);
        arguments.defectMap = &map;
        RunOperation(cleaner, kDefects, arguments);
        result.defects = cleaner.m_nFound;

        SaveOptions save;
        save.quality = kSaveQuality;
        save.keepEncoding = true;
        save.replaceExisting = false;
        SaveResult saved;
        // A failed save leaves nothing under temp: it writes through a
        // temporary of its own, and temp was free.
        if (Outcome written = cleaner.SavePhoto(temp, save, saved); !written) {
            failure = std::move(written);
            return Written::Failed;
        }
        if (!saved.keptEncoding) {
            ::unlink(temp.c_str());
            result.note = "Its encoding could not be kept; it was copied as it is, not cleaned.";
            return Written::NotCleaned;
        }
        return Written::Cleaned;
    }

    ImportPhotoResult ImportOne(int index, Buffers& buffers)
    {
        const ImportSource& photo = m_photos[std::size_t(index)];
        ImportPhotoResult result;
        result.index = index;
        result.sourceName = photo.name;
        result.sourcePath = photo.path;

        ByteBuffer& bytes = buffers.source;
        struct stat info {};
        buffers.hasher.Reset();
        if (const int err = ReadWholeFile(photo.path, bytes, &info, &buffers.hasher)) {
            result.reason = FileErrorText(err, photo.path);
            return result;
        }
        const Hashes hash{buffers.hasher.Hash(), buffers.hasher.Sha256()};
        {
            std::lock_guard lock(m_mutex);
            if (const std::string* there = FindLocked(hash)) {
                result.destination = *there;
                result.outcome = ImportOutcome::AlreadyImported;
                return result;
            }
        }

        // The date, and for cleaning the camera, straight from the EXIF
        // block; Exiv2 (most of a copy's processor time on a camera's file,
        // its maker notes decoded whole) only for what that cannot tell: a
        // damaged block, or a serial number a maker note holds.
        bool sure = false;
        ExifInfo exif = ReadExifBasics(bytes.data.get(), bytes.size, sure);
        if (!sure || (m_options.clean && exif.found && exif.serial.empty()))
            exif = ReadExifInfo(bytes.data.get(), bytes.size);
        const PhotoDay day = DayOfPhoto(exif.dateTimeOriginal, info.st_mtime);
        const std::string folderName =
            ExpandFolderTemplate(m_options.folderTemplate, day.year, day.month, day.day);
        const std::string folder = JoinPath(m_options.destination, folderName);
        const std::string name = fs::path(photo.path).filename().string();
        result.destination = JoinPath(folderName, name);
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            const Outcome failure = WriteFailure(ec.value(), folder);
            result.reason = failure.Text();
            std::lock_guard lock(m_mutex);
            StopForLocked(failure);
            return result;
        }
        std::string temp;
        {
            std::lock_guard lock(m_mutex);
            PrepareFolderLocked(folder);
            temp = TemporaryPath(folder, name);
        }

        Written written = Written::NotCleaned;
        Outcome failure;
        if (m_options.clean) {
            const defects::CameraIdentity camera = defects::CameraFromExif(exif);
            const fs::path map = camera.Known() ? defects::CameraMapPath(camera) : fs::path();
            if (!map.empty() && fs::exists(map, ec))
                written = CleanInto(buffers.cleaner, photo, temp, result, failure);
        }
        if (written == Written::NotCleaned) {
            if (const int err = WriteNewFile(temp, bytes)) {
                failure = WriteFailure(err, JoinPath(folder, name));
                written = Written::Failed;
            }
        }
        if (written == Written::Failed) {
            result.reason = failure.Text();
            std::lock_guard lock(m_mutex);
            StopForLocked(failure);
            return result;
        }
        Step(ImportStep::TemporaryWritten, index);

        // Read back from the disk: a copy must be the source's bytes, a cleaned
        // photo must decode whole.
        // A copy is compared piece by piece with the source's bytes in memory.
        ByteBuffer& back = buffers.back;
        bool sound = false;
        const int readError = written == Written::Cleaned
                                  ? ReadWholeFile(temp, back)
                                  : CompareWithFile(temp, bytes, buffers.piece.data(), sound);
        if (readError == 0 && written == Written::Cleaned) {
            // Every scan and every block of the file is decoded: the entropy
            // coding is where a bad write shows. At an eighth of the size the
            // inverse DCT and the colour conversion, which cannot fail, cost
            // little, and the check stays far cheaper than the cleaning.
            CBitmap check;
            DecodedInfo checkInfo;
            DecodeOptions whole = PictureOnly();
            whole.scaleDenominator = 8;
            sound = DecodePictureMemory(back.data.get(), back.size, check, &checkInfo, whole) ==
                        DecodeStatus::Ok &&
                    checkInfo.missingFromRow < 0;
        }
        if (!sound) {
            ::unlink(temp.c_str());
            result.reason = readError ? FileErrorText(readError, temp)
                                      : JoinPath(folder, name) +
                                            " did not read back as it was written; it was removed.";
            return result;
        }
        Step(ImportStep::Checked, index);
        return Commit(std::move(result), index, hash, folder, folderName, name, temp,
                      written == Written::Cleaned ? back : bytes, buffers.piece.data(),
                      written == Written::Cleaned);
    }

    // Gives the checked temporary its name, one photo at a time, so that two
    // photos never take the same name and the index is appended in turn.
    ImportPhotoResult Commit(ImportPhotoResult result, int index, const Hashes& hash,
                             const std::string& folder, const std::string& folderName,
                             const std::string& name, const std::string& temp,
                             const ByteBuffer& bytes, std::uint8_t* piece, bool cleaned)
    {
        std::unique_lock lock(m_mutex);
        m_turn.wait(lock, [&] { return m_nextTurn == index; });
        // The same photo twice on the sources: the second is already there.
        if (const std::string* there = FindLocked(hash)) {
            ::unlink(temp.c_str());
            result.destination = *there;
            result.outcome = ImportOutcome::AlreadyImported;
            return result;
        }
        constexpr int kMostNumbers = 10000;
        for (int n = 0; n < kMostNumbers; ++n) {
            const std::string candidate = NumberedName(name, n);
            const std::string path = JoinPath(folder, candidate);
            result.destination = JoinPath(folderName, candidate);
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0) {
                // A photo put there by an import that ended before its index
                // line was written, or whose index was lost: the same bytes.
                if (!SameBytes(path, bytes, piece))
                    continue;
                ::unlink(temp.c_str());
                result.outcome = ImportOutcome::AlreadyImported;
                result.note.clear();
                result.defects = 0;
                if (const int err = m_index.Add(hash.current, result.destination))
                    StopForLocked(
                        WriteFailure(err, JoinPath(m_options.destination, kImportIndexName)));
                return result;
            }
            const int err = MoveNoReplace(temp, path);
            if (err == EEXIST)
                continue;  // taken since it was looked at
            if (err != 0) {
                ::unlink(temp.c_str());
                const Outcome failure = FileOutcome(err, path);
                result.reason = failure.Text();
                StopForLocked(failure);
                return result;
            }
            result.outcome = cleaned ? ImportOutcome::Cleaned : ImportOutcome::Copied;
            Step(ImportStep::Named, index);
            if (const int indexError = m_index.Add(hash.current, result.destination)) {
                // The photo is in place; a later import finds it by its bytes.
                StopForLocked(
                    WriteFailure(indexError, JoinPath(m_options.destination, kImportIndexName)));
            }
            Step(ImportStep::Indexed, index);
            PassTurnLocked(index);
            return result;
        }
        ::unlink(temp.c_str());
        result.reason = "Every name from " + name + " to " + NumberedName(name, kMostNumbers - 1) +
                        " is taken in " + folder + ".";
        return result;
    }

    const ImportOptions& m_options;
    const ImportCallbacks& m_callbacks;
    const std::vector<ImportSource> m_photos;
    ImportIndex& m_index;

    std::mutex m_mutex;
    std::vector<std::optional<ImportPhotoResult>> m_results;
    std::set<std::string> m_prepared;
    std::condition_variable m_turn;
    std::vector<bool> m_turnTaken;  // per photo: named, or never to be
    int m_nextTurn = 0;             // the first photo whose turn is still to come
    std::uint64_t m_tempCounter = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_done = 0;
    int m_next = 0;
    int m_reported = 0;
    bool m_stop = false;
    ImportSummary m_summary;
};

ImportSummary RunImport(const ImportOptions& options, const ImportCallbacks& callbacks)
{
    ImportSummary summary;
    summary.stopped = true;
    if (Outcome refusal = CheckFolderTemplate(options.folderTemplate); !refusal) {
        summary.outcome = std::move(refusal);
        return summary;
    }
    if (options.destination.empty()) {
        summary.outcome = Outcome::Failed(OutcomeKind::Refused, "No destination was given.");
        return summary;
    }
    std::error_code ec;
    fs::create_directories(options.destination, ec);
    if (ec || !fs::is_directory(options.destination, ec)) {
        summary.outcome = WriteFailure(ec ? ec.value() : ENOTDIR, options.destination);
        return summary;
    }
    // A destination no file can be made in stops the import before any photo is read.
    if (::access(options.destination.c_str(), W_OK | X_OK) != 0) {
        summary.outcome = FileOutcome(errno, options.destination);
        return summary;
    }
    std::vector<ImportSource> photos;
    if (Outcome listed = ListImportSources(options.sources, options.destination, photos);
        !listed) {
        summary.outcome = std::move(listed);
        return summary;
    }
    ImportIndex index;
    if (Outcome loaded = index.Load(options.destination); !loaded) {
        summary.outcome = std::move(loaded);
        return summary;
    }
    summary.stopped = false;
    if (photos.empty())
        return summary;
    ImportRunner runner(options, callbacks, std::move(photos), index);
    summary = runner.Run();
    // The photos and the index on the disk before the import says it is done
    // (and the card may be wiped): one flush of the destination's file
    // system, not one per photo, which would cost more than the copying.
    const int fd = ::open(options.destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        if (::syncfs(fd) != 0 && summary.outcome) {
            summary.outcome = WriteFailure(errno, options.destination);
            summary.stopped = true;
        }
        ::close(fd);
    }
    return summary;
}

std::string ImportLine(const ImportPhotoResult& result)
{
    std::string line = result.sourceName;
    if (!result.destination.empty())
        line += " -> " + result.destination;
    line += ": ";
    switch (result.outcome) {
    case ImportOutcome::Copied: return line + "copied";
    case ImportOutcome::Cleaned:
        return line + "cleaned " + std::to_string(result.defects) +
               (result.defects == 1 ? " defect" : " defects");
    case ImportOutcome::AlreadyImported: return line + "already imported";
    case ImportOutcome::Failed: break;
    }
    return line + result.reason;
}

std::string ImportSummaryLine(const ImportSummary& summary)
{
    return std::to_string(summary.imported) + " imported (" + std::to_string(summary.cleaned) +
           " cleaned), " + std::to_string(summary.already) + " already there, " +
           std::to_string(summary.failed) + " failed";
}

}  // namespace quenvale
