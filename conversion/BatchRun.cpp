#include "conversion/BatchRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "conversion/Conversions.h"
#include "conversion/OneByOneRun.h"
#include "conversion/SideBySideRun.h"
#include "platform/system/DirectoryListing.h"
#include "platform/system/Durability.h"
#include "platform/system/Exception.h"
#include "platform/system/ProcessLimits.h"

namespace tessaro::conversion {
namespace {

// How many entries of the target folder a batch reads for each of its files, at most, to tell
// whether the folder holds anything a target could replace.
constexpr std::size_t kEntriesListedPerFile = 16;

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
TJPEGPixelFormat PixelFormatFor(TScreenDepth depth) {
    return depth == TScreenDepth::Palette ? TJPEGPixelFormat::jf8Bit : TJPEGPixelFormat::jf24Bit;
}

// How a run's files are made: their targets' policy, and the threads each may dither on.
struct TFileShape {
    TTargetPolicy policy;
    int ditherWorkers = 0;
};

// The processors the process may use, read where a batch first asks and then kept: the count of
// workers and the dither's share of them both ask, and the reading goes through /proc and the
// cgroup's files.
class TUsableCpus {
  public:
    unsigned operator()() {
        if (!count_)
            count_ = UsableCpus();
        return *count_;
    }

  private:
    std::optional<unsigned> count_;
};

// The number of workers `jobs` stands for: itself, or for 0 the processors the process may use.
unsigned WorkerCount(unsigned jobs, TUsableCpus& cpus) {
    return jobs > 0 ? jobs : cpus();
}

// Side by side, the processors are the workers': a file dithers on threads of its own only where
// more than one processor falls to each worker.
int DitherWorkersFor(unsigned workers, TUsableCpus& cpus) {
    if (workers <= 1)
        return 0;
    const unsigned share = cpus() / workers;
    return share >= 2 ? static_cast<int>(share) : -1;
}

std::optional<TTargetFile> ConvertOne(const TBatchRequest& request, const TFileShape& shape,
                                      TProcessMemory& processMemory, const TJob& job) {
    const TTargetPolicy& policy = shape.policy;
    if (request.update && TargetIsUpToDate(job))
        return std::nullopt;
    // Everything one file's conversion allocates is its share of the process's memory: strips,
    // rows, the codec's pool.
    TConversionMemory memory(processMemory);
    switch (request.conversion) {
        case TConversion::ToBmp:
            return ConvertToBmp(job.source, job.target, memory, PixelFormatFor(request.screenDepth),
                                policy);
        case TConversion::ToJpeg:
            return ConvertToJpeg(job.source, job.target, memory, policy);
        case TConversion::ToPcx:
            break;
    }
    return ConvertToPcx(job.source, job.target, request.sourceType, request.ditherSeed, memory,
                        PixelFormatFor(request.screenDepth), policy, shape.ditherWorkers);
}

// A skipped file (no target) has nothing to put in place.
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
    bool operator==(const TIdentity& other) const {
        return device == other.device && inode == other.inode;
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

// Tells which files of the list may read what an earlier file writes before that file's target
// is in place, so that they wait for it. It is asked as each file is about to start, about the
// earlier files not yet committed, and looks only where a source and a target can meet: the
// same entry of the same folder (however the folders are spelled, whatever the letter case), or
// a symbolic link, which names whatever its path names at the moment and so is compared with
// each earlier target as it is now. A source that does not exist may be created by an earlier
// file under a spelling only the file system knows to be the same, so it waits too.
//
// A plain file in another folder than the targets' needs one look (lstat) and nothing more, also
// where it has several links: a target takes its name by a link or a rename, which puts a new
// file under that name and never changes the file the name held, so a hard link of an earlier
// target reads the same before and after that target is in place.
class TEarlierTargets {
  public:
    TEarlierTargets(const std::string& sourceDirectory, const std::string& targetDirectory,
                    const char* extension, const std::function<TJob(std::size_t)>& jobAt)
        : jobAt_(jobAt), foldedExtension_(FoldedName(extension)) {
        const std::optional<TIdentity> sourceFolder = IdentityOf(sourceDirectory);
        sameFolder_ = sourceFolder && sourceFolder == IdentityOf(targetDirectory);
    }

    // Whether the source of file `index` may be a target of the files from `first` up to it.
    // Asked on several threads at once.
    bool MayRead(std::size_t index, std::size_t first) const {
        const TJob job = jobAt_(index);
        if (sameFolder_ && IsTargetEntryAmong(FoldedName(job.sourceName.string()), index, first))
            return true;
        struct stat entry {};
        if (::lstat(job.source.c_str(), &entry) != 0)
            return true;
        if (S_ISREG(entry.st_mode))
            return false;
        const std::optional<TIdentity> source = IdentityOf(job.source);
        if (!source)
            return true;
        for (std::size_t j = first; j < index; ++j)
            if (IdentityOf(jobAt_(j).target) == source)
                return true;
        return false;
    }

  private:
    // Every target name ends with the target extension, so a source name that does not (the
    // usual case: the list's sources have the source type's extension) is no target's.
    bool IsTargetEntryAmong(const std::string& foldedSource, std::size_t index,
                            std::size_t first) const {
        if (foldedSource.size() < foldedExtension_.size() ||
            foldedSource.compare(foldedSource.size() - foldedExtension_.size(),
                                 foldedExtension_.size(), foldedExtension_) != 0)
            return false;
        for (std::size_t j = first; j < index; ++j)
            if (FoldedName(jobAt_(j).targetName.string()) == foldedSource)
                return true;
        return false;
    }

    // Makes a file's paths, so that only the few files looked at have any.
    const std::function<TJob(std::size_t)>& jobAt_;
    const std::string foldedExtension_;
    bool sameFolder_ = false;
};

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
    if (count == 0)
        return;
    std::optional<TProcessMemory> ownMemory;
    TProcessMemory& memory = request.memory ? *request.memory : ownMemory.emplace();
    // A single file is converted on this thread: no count of processors or limits changes that,
    // and a one-file run starts without reading them.
    TUsableCpus cpus;
    const std::size_t wanted =
        count == 1 ? 1 : std::min<std::size_t>(WorkerCount(request.jobs, cpus), count);
    const unsigned workers = WorkersTheProcessCanHold(static_cast<unsigned>(wanted));
    const TEarlierTargets earlierTargets(sourceDirectory, targetDirectory, extension, jobAt);
    // Opened before the first target is made.
    TBatchDurability durability(targetDirectory, *request.targetPolicy.calls,
                                request.syncfsReports);
    TTargetPolicy policy = durability.PolicyFor(request.targetPolicy);
    // Read before the first target exists: a folder that holds nothing a target could replace
    // spares every target its look for one. An entry read costs far less than a look, so the
    // listing stops at a few entries for each file of the batch.
    policy.freshFolder =
        HoldsNoNameEndingIn(policy.folder, extension, kEntriesListedPerFile * count + 2);
    const TFileShape shape{policy, DitherWorkersFor(workers, cpus)};
    TBatchJobs jobs;
    jobs.count = count;
    jobs.convert = [&](std::size_t index) {
        return ConvertOne(request, shape, memory, jobAt(index));
    };
    jobs.commit = [&](std::size_t index, std::optional<TTargetFile>& file) {
        CommitInTurn(request, file, jobAt(index), index);
    };
    jobs.readsUnnamedTarget = [&](std::size_t index, std::size_t first) {
        return earlierTargets.MayRead(index, first);
    };
    jobs.durability = &durability;
    if (workers <= 1) {
        RunOneByOne(jobs);
    } else {
        TSideBySideRun run(jobs, workers);
        run.Run();
    }
    durability.MakeNamesDurable();
}

}  // namespace tessaro::conversion
