/*
 * Turns a mount table into the sorted list of drives that the boxes show. ParseDrives and
 * SystemDrives differ in where the table and labels come from; both end in DrivesOf, which filters
 * the entries, gives each a type and a text, and keeps one per mount point. TCurrentDirectories
 * holds such a list and uses DriveIndexOf to find which drive a directory belongs to. Its
 * remembered directories are keyed by mount point, not index, so they outlast a new list in which
 * the indexes have shifted.
 */
#include "platform/controls/Drives.h"

#include <libmount.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <memory>
#include <set>

#include "platform/system/DirectoryListing.h"

namespace tessaro::controls {
namespace {

// File systems of the kernel and of containers that hold no user's files.
const std::set<std::string> kVirtualTypes = {
    "proc",        "sysfs",           "cgroup",   "cgroup2",  "devtmpfs",    "devpts",
    "securityfs",  "pstore",          "bpf",      "tracefs",  "debugfs",     "mqueue",
    "hugetlbfs",   "configfs",        "fusectl",  "autofs",   "binfmt_misc", "rpc_pipefs",
    "nsfs",        "overlay",         "squashfs", "efivarfs", "selinuxfs",   "ramfs",
    "fuse.portal", "fuse.gvfsd-fuse",
};
const std::set<std::string> kNetworkTypes = {"nfs",   "nfs4", "cifs",       "smb3",
                                             "smbfs", "9p",   "fuse.sshfs", "davfs"};
const std::set<std::string> kOpticalTypes = {"iso9660", "udf"};

// The names under /dev/disk/by-label escape bytes in hex, "\x20". They are read rather than
// the devices probed, because a user may read the links but not, as a rule, the disks.
std::string UnescapeHex(const std::string& name) {
    // The cast matters: std::isxdigit is undefined for negative values, which the bytes of
    // non-ASCII names can be where char is signed.
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    std::string result;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // The length test comes before the digits are read, so a name ending in a cut-off escape
        // is copied as it stands.
        const bool escaped = name.compare(i, 2, "\\x") == 0 && i + 4 <= name.size() &&
                             isHex(name[i + 2]) && isHex(name[i + 3]);
        if (escaped) {
            result += static_cast<char>(std::stoi(name.substr(i + 2, 2), nullptr, 16));
            // Three here and one from the loop skip the four characters of the escape: in
            // "My\x20Disk" the escape starts at 2, and reading goes on at 6, the "D".
            i += 3;
        } else {
            result += name[i];
        }
    }
    return result;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

// The "/" added to each prefix keeps "/device" from counting as inside "/dev".
// "/run/media/ann/STICK" lies under "/run" but is let through, while "/run/media" itself stays a
// system place.
bool IsSystemMountPoint(const std::string& mountPoint) {
    for (const char* prefix : {"/proc", "/sys", "/dev", "/run"}) {
        if (mountPoint == prefix || StartsWith(mountPoint, std::string(prefix) + "/"))
            return !StartsWith(mountPoint, "/run/media/");
    }
    return false;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The file system type is asked before the place, so an iso9660 disc under "/media/" is dtCDROM,
// not dtRemovable, and its text then carries a label.
TDriveType TypeOf(const std::string& fsType, const std::string& mountPoint) {
    if (fsType == "tmpfs")
        return TDriveType::dtRAM;
    if (kNetworkTypes.count(fsType))
        return TDriveType::dtNetwork;
    if (kOpticalTypes.count(fsType))
        return TDriveType::dtCDROM;
    if (StartsWith(mountPoint, "/media/") || StartsWith(mountPoint, "/run/media/"))
        return TDriveType::dtRemovable;
    return TDriveType::dtFixed;
}

// Needs the drive's mount point and type already set. A fixed "/data" whose source has the label
// "Backup" reads "/data: [backup]"; without a label it reads "/data: []".
std::string TextOf(const TDrive& drive, const std::string& source,
                   const std::map<std::string, std::string>& labels) {
    const std::string name = drive.mountPoint.string();
    switch (drive.type) {
        case TDriveType::dtRemovable:
            return name + ":";
        case TDriveType::dtNetwork:
            return name + ": " + Lower(source);
        default: {
            const auto label = labels.find(source);
            return name + ": [" + (label == labels.end() ? std::string() : Lower(label->second)) +
                   "]";
        }
    }
}

}  // namespace

std::filesystem::path TCurrentDirectories::Of(std::size_t index) const {
    // An index past the end throws std::out_of_range.
    const std::filesystem::path& mountPoint = drives_.at(index).mountPoint;
    const auto current = byMountPoint_.find(mountPoint);
    return current == byMountPoint_.end() ? mountPoint : current->second;
}

void TCurrentDirectories::SetDrives(std::vector<TDrive> drives) {
    drives_ = std::move(drives);
    // Runs after the new list is in place, because the entries are checked against it.
    std::erase_if(byMountPoint_, [this](const auto& entry) {
        return std::none_of(drives_.begin(), drives_.end(),
                            [&](const TDrive& drive) { return drive.mountPoint == entry.first; });
    });
}

void TCurrentDirectories::Entered(const std::filesystem::path& directory) {
    // DriveIndexOf answers 0 for an empty list too, so emptiness is ruled out before indexing.
    // With "/" and "/home" listed, entering "/home/ann" changes the memory of "/home" alone.
    if (!drives_.empty())
        byMountPoint_[drives_[DriveIndexOf(drives_, directory)].mountPoint] = directory;
}

namespace {

struct TTableRelease {
    void operator()(libmnt_table* table) const { mnt_unref_table(table); }
};
using TMountTable = std::unique_ptr<libmnt_table, TTableRelease>;

// The drives of a parsed mount table (none but the root for a null table), in the order the
// boxes list them.
std::vector<TDrive> DrivesOf(libmnt_table* table,
                             const std::map<std::string, std::string>& labels) {
    std::map<std::string, TDrive> byMountPoint;
    const std::unique_ptr<libmnt_iter, void (*)(libmnt_iter*)> entries(
        mnt_new_iter(MNT_ITER_FORWARD), &mnt_free_iter);
    // Points into the table, which keeps ownership; the strings read from it are copied below.
    libmnt_fs* entry = nullptr;
    // Any non-zero result, the end of the table or an error, ends the loop.
    while (table && entries && mnt_table_next_fs(table, entries.get(), &entry) == 0) {
        const char* const target = mnt_fs_get_target(entry);
        const char* const type = mnt_fs_get_fstype(entry);
        if (!target || !*target || !type || !*type)
            continue;
        const char* const origin = mnt_fs_get_source(entry);
        // The source may be null, and a std::string must not be built from null.
        const std::string source = origin ? origin : "", mountPoint = target, fsType = type;
        // A tmpfs is a RAM disk of the user's (/tmp, one mounted by hand) unless it lies in the
        // system's own places, which IsSystemMountPoint leaves out like every mount there.
        if (mountPoint != "/" && (kVirtualTypes.count(fsType) || IsSystemMountPoint(mountPoint)))
            continue;
        // The root gets here whatever its type, so a container's overlay root is listed as
        // dtFixed.
        TDrive drive;
        drive.mountPoint = mountPoint;
        drive.type = TypeOf(fsType, mountPoint);
        drive.text = TextOf(drive, source, labels);
        byMountPoint[mountPoint] = drive;  // a later mount on the same point hides the earlier
    }
    if (!byMountPoint.count("/"))
        byMountPoint["/"] = TDrive{"/", TDriveType::dtFixed, "/: []"};

    std::vector<TDrive> drives;
    drives.reserve(byMountPoint.size());
    for (auto& [mountPoint, drive] : byMountPoint)
        drives.push_back(drive);
    // The map's order is by bytes; this one puts the root first and collates the rest. The root
    // compared with itself must give false, as std::sort requires of its ordering.
    std::sort(drives.begin(), drives.end(), [](const TDrive& a, const TDrive& b) {
        if (a.mountPoint == "/" || b.mountPoint == "/")
            return a.mountPoint == "/" && b.mountPoint != "/";
        return CollatesBefore(a.mountPoint.string(), b.mountPoint.string());
    });
    return drives;
}

}  // namespace

std::vector<TDrive> ParseDrives(std::istream& mounts,
                                const std::map<std::string, std::string>& labels) {
    // Must outlive the stream opened on it below, which reads straight from this buffer; being
    // declared first, it is destroyed last.
    std::string text{std::istreambuf_iterator<char>(mounts), std::istreambuf_iterator<char>()};
    const TMountTable table(mnt_new_table());
    if (!table || text.empty())
        return DrivesOf(nullptr, labels);
    const std::unique_ptr<FILE, int (*)(FILE*)> stream(fmemopen(text.data(), text.size(), "r"),
                                                       &std::fclose);
    if (!stream)
        return DrivesOf(nullptr, labels);
    // The result is not checked: DrivesOf lists whatever entries the table holds afterwards.
    mnt_table_parse_stream(table.get(), stream.get(), "mount table");
    return DrivesOf(table.get(), labels);
}

std::vector<TDrive> SystemDrives() {
    std::map<std::string, std::string> labels;
    std::error_code error;
    // With the error code passed, a missing folder gives an empty loop instead of an exception,
    // and the drives simply have no labels.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/disk/by-label", error)) {
        // The links are resolved because TextOf looks labels up by the mount's source: a link
        // "USB\x20Stick" to /dev/sdb1 is stored as "USB Stick" under "/dev/sdb1". A link that does
        // not resolve is skipped.
        const auto device = std::filesystem::canonical(entry.path(), error);
        if (!error)
            labels[device.string()] = UnescapeHex(entry.path().filename().string());
    }
    // The table the kernel keeps for this process, the one the mount watch follows. Where it
    // cannot be read, the table stays empty and the root is listed alone.
    const TMountTable table(mnt_new_table());
    if (table)
        mnt_table_parse_file(table.get(), "/proc/self/mountinfo");
    return DrivesOf(table.get(), labels);
}

std::size_t DriveIndexOf(const std::vector<TDrive>& drives,
                         const std::filesystem::path& directory) {
    std::size_t best = 0, bestLength = 0;
    const std::string path = directory.string();
    for (std::size_t i = 0; i < drives.size(); ++i) {
        const std::string mount = drives[i].mountPoint.string();
        // The root needs its own test, since "/" plus "/" would match no ordinary path. The added
        // "/" keeps "/mnt/data" from claiming "/mnt/database". Paths are compared as text, so the
        // directory should be absolute and normalised.
        const bool holds = mount == "/" || path == mount || StartsWith(path, mount + "/");
        // For "/home/ann", "/home" with length 5 beats "/" with length 1, in whatever order they
        // are listed. If nothing matches, the result stays 0.
        if (holds && mount.size() >= bestLength) {
            best = i;
            bestLength = mount.size();
        }
    }
    return best;
}

}  // namespace tessaro::controls
