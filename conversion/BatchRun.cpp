#include "conversion/BatchRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "conversion/Conversions.h"
#include "conversion/SideBySideRun.h"
#include "platform/graphics/MemoryBudget.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

struct TJob {
    std::filesystem::path sourceName;
    std::filesystem::path targetName;
    std::string source;
    std::string target;
};

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Whether the target exists as a file and is not older than its source, as `cp -u` asks; a
// source that cannot be asked is converted, so that its failure is reported as without
// --update.
bool TargetIsUpToDate(const TJob& job) {
    struct stat source {};
    struct stat target {};
    if (::stat(job.source.c_str(), &source) != 0 || ::stat(job.target.c_str(), &target) != 0 ||
        !S_ISREG(target.st_mode))
        return false;
    return std::tie(target.st_mtim.tv_sec, target.st_mtim.tv_nsec) >=
           std::tie(source.st_mtim.tv_sec, source.st_mtim.tv_nsec);
}

// The file's target, complete but not in place; none when --update finds it up to date.
std::optional<TTargetFile> ConvertOne(const TBatchRequest& request, const TJob& job) {
    if (request.update && TargetIsUpToDate(job))
        return std::nullopt;
    // Everything one file's conversion allocates, on the thread that converts it, shares one
    // memory limit: strips, bitmaps, the codec's pool.
    const TMemoryBudget budget;
    switch (request.conversion) {
        case TConversion::ToBmp:
            return ConvertToBmp(job.source, job.target, request.pixelFormat);
        case TConversion::ToJpeg:
            return ConvertToJpeg(job.source, job.target);
        case TConversion::ToPcx:
            break;
    }
    return ConvertToPcx(job.source, job.target, request.sourceType, request.ditherSeed,
                        request.pixelFormat);
}

void CommitInTurn(const TBatchRequest& request, std::optional<TTargetFile>& file, const TJob& job,
                  std::size_t index) {
    // Converted side by side, the file was asked before the files ahead of it were committed;
    // one of them may have written its target since (two names with one target name), which
    // one by one would have skipped it. Asked again in its turn, it gives the one-by-one result.
    if (file && request.update && TargetIsUpToDate(job))
        file.reset();
    if (file) {
        file->Commit();
        if (request.committed)
            request.committed(job.target);
    }
    if (request.finished)
        request.finished(index);
}

// The identity of a directory entry or of a file: what a path names, whatever its spelling.
// Two spellings of one folder (a trailing "/.", a symbolic link, a bind mount) give the same
// device and inode.
struct TIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator<(const TIdentity& other) const {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }
};

std::optional<TIdentity> IdentityOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return TIdentity{status.st_dev, status.st_ino};
}

// A name as a case-insensitive folder may take it: ASCII letters in lower case and every other
// character as one mark, so that names differing only in letter case, in any script, meet.
// Some FUSE file systems (fusefat) give each spelling of a name an inode of its own, so the
// file's identity cannot tell there; a name that meets another only here in a case-sensitive
// folder costs a wait, never a different result.
std::string FoldedName(const std::string& name) {
    std::string folded;
    folded.reserve(name.size());
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (!IsUtf8Continuation(ch)) {
            folded += '\x7F';
        }
    }
    return folded;
}

// A name in a folder, the folder by its identity and the name folded.
struct TEntryName {
    TIdentity folder;
    std::string name;
    bool operator<(const TEntryName& other) const {
        return std::tie(folder, name) < std::tie(other.folder, other.name);
    }
};

// Which files of the list read what an earlier file of the list writes, so that they must
// wait for it. A source is an earlier target when it is the same entry of the same folder
// (however the folders are spelled, whatever the letter case) or, where both exist, the same
// file: a symbolic link to the earlier target, a hard link. A source that does not exist yet may
// be created by an earlier file under a spelling only the file system knows to be the same, so
// it waits too.
std::vector<bool> FilesReadingEarlierTargets(const std::string& sourceDirectory,
                                             const std::string& targetDirectory, std::size_t count,
                                             const std::function<TJob(std::size_t)>& jobAt) {
    const std::optional<TIdentity> sourceFolder = IdentityOf(sourceDirectory);
    const std::optional<TIdentity> targetFolder = IdentityOf(targetDirectory);
    std::set<TEntryName> targetEntries;
    std::set<TIdentity> targetFiles;
    std::vector<bool> waits(count, false);
    for (std::size_t i = 0; i < count; ++i) {
        const TJob job = jobAt(i);
        const std::optional<TIdentity> source = IdentityOf(job.source);
        const bool sameFile = source && targetFiles.count(*source) > 0;
        const bool sameEntry =
            sourceFolder &&
            targetEntries.count({*sourceFolder, FoldedName(job.sourceName.string())}) > 0;
        waits[i] = i > 0 && (!source || sameFile || sameEntry);
        if (targetFolder)
            targetEntries.insert({*targetFolder, FoldedName(job.targetName.string())});
        if (const std::optional<TIdentity> target = IdentityOf(job.target))
            targetFiles.insert(*target);
    }
    return waits;
}

void RunOneByOne(const TBatchRequest& request, const std::function<TJob(std::size_t)>& jobAt) {
    for (std::size_t i = 0; i < request.names.Size(); ++i) {
        const TJob job = jobAt(i);
        std::optional<TTargetFile> file = ConvertOne(request, job);
        CommitInTurn(request, file, job, i);
    }
}

}  // namespace

const char* PatternOf(TSourceType type) {
    return type == TSourceType::Jpeg ? "*.jpg" : "*.bmp";
}

const char* TargetExtensionOf(TConversion conversion) {
    switch (conversion) {
        case TConversion::ToBmp:
            return "bmp";
        case TConversion::ToJpeg:
            return "jpg";
        case TConversion::ToPcx:
            return "pcx";
    }
    return "";
}

unsigned WorkerCount(unsigned jobs) {
    if (jobs > 0)
        return jobs;
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1u;
}

std::string NormalizedDirectory(const std::filesystem::path& directory) {
    std::string text = directory.string();
    if (text.empty() || text.back() != '/')
        text += '/';
    return text;
}

std::filesystem::path TargetName(const std::filesystem::path& name, const char* extension) {
    std::string text = name.string();
    // Characters, not bytes: a multi-byte UTF-8 character is cut whole.
    for (int cut = 0; cut < 3 && !text.empty(); ++cut) {
        while (!text.empty() && IsUtf8Continuation(text.back()))
            text.pop_back();
        if (!text.empty())
            text.pop_back();
    }
    return text + extension;
}

void RunBatch(const TBatchRequest& request) {
    // An empty directory would become the root once "/" is appended; no box ever shows one.
    if (request.sourceDirectory.empty() || request.targetDirectory.empty())
        throw EInOutError(kErrorPathNotFound);
    const std::string sourceDirectory = NormalizedDirectory(request.sourceDirectory);
    const std::string targetDirectory = NormalizedDirectory(request.targetDirectory);
    const char* extension = TargetExtensionOf(request.conversion);
    // A file's paths are made when its turn comes, so a list of a million names holds only the
    // names themselves.
    const std::function<TJob(std::size_t)> jobAt = [&](std::size_t index) {
        const std::filesystem::path name(request.names[index]);
        std::filesystem::path targetName = TargetName(name, extension);
        std::string source = sourceDirectory + name.string();
        std::string target = targetDirectory + targetName.string();
        return TJob{name, std::move(targetName), std::move(source), std::move(target)};
    };
    const std::size_t count = request.names.Size();
    const std::size_t wanted = std::min<std::size_t>(WorkerCount(request.jobs), count);
    const unsigned workers =
        wanted <= 1 ? 1 : WorkersTheProcessCanHold(static_cast<unsigned>(wanted));
    if (workers <= 1) {
        RunOneByOne(request, jobAt);
        SyncDirectory(targetDirectory);
        return;
    }
    TSideBySideJobs sideBySide;
    sideBySide.count = count;
    sideBySide.convert = [&](std::size_t index) { return ConvertOne(request, jobAt(index)); };
    sideBySide.commit = [&](std::size_t index, std::optional<TTargetFile>& file) {
        CommitInTurn(request, file, jobAt(index), index);
    };
    sideBySide.waitsForEarlier =
        FilesReadingEarlierTargets(sourceDirectory, targetDirectory, count, jobAt);
    TSideBySideRun run(sideBySide, workers);
    run.CommitAll();
    SyncDirectory(targetDirectory);
}

}  // namespace tessaro::conversion
