#pragma once

// What this process may still use: processors, descriptors, address space. Read from the
// system as it stands now (affinity, cgroup quotas, rlimits and /proc), for a batch to size
// itself by.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessaro {

// The processors this process may use: those of its affinity mask (sched_getaffinity, as
// taskset, numactl or a batch system set it), and no more than a cgroup v2 CPU quota of its
// cgroup or of one above it grants (CpusOfCgroupQuota). At least 1.
unsigned UsableCpus();

// The processors the CPU quotas ("cpu.max": QUOTA PERIOD, or "max PERIOD" for none) of the
// cgroup folder `cgroup` and of every folder above it up to `root` grant: the smallest
// QUOTA / PERIOD among them, rounded up, since a quota of one and a half processors keeps two
// workers busy three quarters of the time. nullopt where none sets a quota.
std::optional<unsigned> CpusOfCgroupQuota(const std::filesystem::path& cgroup,
                                          const std::filesystem::path& root);

// The descriptors this process may still open under RLIMIT_NOFILE; nullopt where there is no
// limit.
std::optional<std::uint64_t> FreeDescriptors();

// The address space this process may still map under RLIMIT_AS; nullopt where there is no
// limit.
std::optional<std::uint64_t> FreeAddressSpace();

// The stack a new thread gets: RLIMIT_STACK, or glibc's 8 MiB where that sets none.
std::uint64_t ThreadStackBytes();

}  // namespace tessaro
