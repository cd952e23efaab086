#pragma once

// The "drives" of a Linux system, as the drive boxes list them: the file system root and the
// mounted file systems a user would pick, without the kernel's virtual ones.

#include <filesystem>
#include <istream>
#include <map>
#include <string>
#include <vector>

namespace tessaro::controls {

enum class TDriveType { dtFixed, dtRemovable, dtNetwork, dtCDROM, dtRAM };

struct TDrive {
    std::filesystem::path mountPoint;
    TDriveType type = TDriveType::dtFixed;
    // The line's text: "mount point: [label]" for local disks, "mount point: remote name" for
    // network mounts, "mount point:" for removable media, which are not touched.
    std::string text;

    bool operator==(const TDrive&) const = default;
};

// The current directory of each drive, one per drive for all drive boxes that share it: the
// directory last entered under the drive's mount point, the mount point itself before that.
class TCurrentDirectories {
  public:
    explicit TCurrentDirectories(std::vector<TDrive> drives) : drives_(std::move(drives)) {}

    const std::vector<TDrive>& Drives() const { return drives_; }
    // The drives after the mount table changed; a drive still there keeps its current
    // directory, a removed one forgets it.
    void SetDrives(std::vector<TDrive> drives);
    // The current directory of the drive at `index`.
    std::filesystem::path Of(std::size_t index) const;
    // Notes `directory` as the current directory of the drive that holds it.
    void Entered(const std::filesystem::path& directory);

  private:
    std::vector<TDrive> drives_;
    std::map<std::filesystem::path, std::filesystem::path> byMountPoint_;
};

// Reads a mount table in the format of /proc/self/mountinfo or of /proc/self/mounts, told apart
// by its first line. `labels` maps a device path to its volume label. The root comes first,
// the rest in the collation order of their mount points.
std::vector<TDrive> ParseDrives(std::istream& mounts,
                                const std::map<std::string, std::string>& labels);

// The drives of this system, from /proc/self/mountinfo and /dev/disk/by-label. A tmpfs is listed
// as a RAM disk unless it lies in the system's own places (/dev, /run, /proc, /sys).
std::vector<TDrive> SystemDrives();

// The drive whose mount point holds `directory` (the longest matching mount point).
std::size_t DriveIndexOf(const std::vector<TDrive>& drives, const std::filesystem::path& directory);

}  // namespace tessaro::controls
