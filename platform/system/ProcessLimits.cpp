#include "ProcessLimits.h"

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace tessaro {
namespace {

// A thread's stack where RLIMIT_STACK does not give its size.
constexpr std::uint64_t kDefaultStackBytes = std::uint64_t{8} << 20;

// The descriptors this process has open now, or nullopt where /proc does not tell.
std::optional<std::uint64_t> OpenDescriptors() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return std::nullopt;
    std::uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    // The listing's own descriptor was among them.
    return count > 0 ? count - 1 : 0;
}

// The address space this process maps now, or nullopt where /proc does not tell.
std::optional<std::uint64_t> MappedBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "re");
    if (!file)
        return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(file, "%llu", &pages) == 1;
    std::fclose(file);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!read || pageSize <= 0)
        return std::nullopt;
    return pages * static_cast<std::uint64_t>(pageSize);
}

// The processors of this process's affinity mask, or nullopt where the system does not tell.
// The mask may be larger than the default set of 1024 processors: the set grows until the
// system takes it.
std::optional<unsigned> CpusInAffinityMask() {
    for (int size = CPU_SETSIZE; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<unsigned>(size));
        if (!set)
            return std::nullopt;
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<unsigned>(size));
        const bool got = ::sched_getaffinity(0, bytes, set) == 0;
        const int error = errno;
        const int count = got ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got)
            return count > 0 ? std::optional<unsigned>(static_cast<unsigned>(count)) : std::nullopt;
        if (error != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

// The processors one cgroup's cpu.max grants, or nullopt for none (no file, "max", nonsense).
std::optional<unsigned> CpusOfOneQuota(const std::filesystem::path& folder) {
    std::ifstream file(folder / "cpu.max");
    std::string quota;
    unsigned long long period = 0;
    if (!(file >> quota >> period) || quota == "max" || period == 0)
        return std::nullopt;
    if (quota.empty() || quota.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long microseconds = std::stoull(quota);
    const unsigned long long cpus = (microseconds + period - 1) / period;
    return static_cast<unsigned>(std::clamp<unsigned long long>(cpus, 1, 1u << 20));
}

// This process's cgroup v2 folder: its path in /proc/self/cgroup (the "0::" line) under the
// mount point of the cgroup2 file system in /proc/self/mountinfo. Empty where there is none.
std::pair<std::filesystem::path, std::filesystem::path> OwnCgroupFolderAndRoot() {
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(cgroups, line))
        if (line.rfind("0::", 0) == 0)
            path = line.substr(3);
    if (path.empty())
        return {};
    std::ifstream mounts("/proc/self/mountinfo");
    while (std::getline(mounts, line)) {
        // ID PARENT MAJOR:MINOR ROOT MOUNT_POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS
        const std::size_t separator = line.find(" - ");
        if (separator == std::string::npos || line.compare(separator + 3, 8, "cgroup2 ") != 0)
            continue;
        std::istringstream fields(line.substr(0, separator));
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint))
            continue;
        // The mount shows the hierarchy from `root` on; the path is given from its top.
        if (path.rfind(root, 0) != 0)
            continue;
        const std::string below = path.substr(root == "/" ? 0 : root.size());
        const std::filesystem::path top(mountPoint);
        return {top / std::filesystem::path(below).relative_path(), top};
    }
    return {};
}

// The CPUs the quotas of this process's cgroup and those above it grant; none where there is no
// cgroup v2 or its files cannot be read, since such a file system sets no quota this process
// could know of.
std::optional<unsigned> OwnCgroupQuota() noexcept {
    try {
        const auto [cgroup, root] = OwnCgroupFolderAndRoot();
        if (cgroup.empty())
            return std::nullopt;
        return CpusOfCgroupQuota(cgroup, root);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::uint64_t ThreadStackBytes() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0)
        return limit.rlim_cur;
    return kDefaultStackBytes;
}

std::optional<std::uint64_t> FreeDescriptors() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    // Where /proc does not tell, the standard three are taken as open.
    const std::uint64_t open = OpenDescriptors().value_or(3);
    return files.rlim_cur > open ? files.rlim_cur - open : 0;
}

std::optional<std::uint64_t> FreeAddressSpace() {
    rlimit space{};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    const std::uint64_t mapped = MappedBytes().value_or(0);
    return space.rlim_cur > mapped ? space.rlim_cur - mapped : 0;
}

unsigned UsableCpus() {
    unsigned cpus = CpusInAffinityMask().value_or(0);
    if (cpus == 0) {
        const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
        cpus = online > 0 ? static_cast<unsigned>(online) : 1u;
    }
    if (const std::optional<unsigned> quota = OwnCgroupQuota())
        cpus = std::min(cpus, *quota);
    return std::max(cpus, 1u);
}

std::optional<unsigned> CpusOfCgroupQuota(const std::filesystem::path& cgroup,
                                          const std::filesystem::path& root) {
    std::optional<unsigned> cpus;
    const std::filesystem::path top = root.lexically_normal();
    for (std::filesystem::path folder = cgroup.lexically_normal();; folder = folder.parent_path()) {
        if (const std::optional<unsigned> quota = CpusOfOneQuota(folder))
            cpus = std::min(cpus.value_or(*quota), *quota);
        if (folder == top || folder == folder.parent_path() || folder.empty())
            break;
    }
    return cpus;
}

}  // namespace tessaro
