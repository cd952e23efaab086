// The system layer: messages, the error box's full stop, file streams, safe target files and
// the directory listing behind the file list.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "FaultyCalls.h"
#include "TestSupport.h"
#include "platform/system/DirectoryListing.h"
#include "platform/system/Durability.h"
#include "platform/system/ErrorBoxText.h"
#include "platform/system/Exception.h"
#include "platform/system/FileStream.h"
#include "platform/system/Names.h"
#include "platform/system/TargetFile.h"
#include "platform/system/TerminationCleanup.h"

namespace tessaro {
namespace {

namespace fs = std::filesystem;
using test::TScratchDir;

TEST(ErrorBoxText, AppendsAFullStopOnlyAfterCharactersAboveTheFullStop) {
    const std::pair<const char*, const char*> cases[] = {
        {"Bitmap ist ungültig", "Bitmap ist ungültig."},
        {"JPEG-Fehler #52", "JPEG-Fehler #52."},
        {"Fehler (Code 5)", "Fehler (Code 5)"},
        {"Schon fertig.", "Schon fertig."},
        {"Achtung!", "Achtung!"},
        {"eins,", "eins,"},
        {"Strich-", "Strich-"},
        {"Leer ", "Leer "},
        {"Pfad /", "Pfad /."},
        {"Größe", "Größe."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(ErrorBoxText(message), shown) << message;
}

TEST(Exceptions, CarryTheGermanMessagesByteForByte) {
    EXPECT_EQ(EFOpenError("/a/b c.bmp").Message(), "Datei /a/b c.bmp kann nicht geöffnet werden");
    EXPECT_EQ(EFCreateError("/z/x.jpg").Message(), "Datei /z/x.jpg kann nicht erstellt werden");
    EXPECT_EQ(EReadError().Message(), "Stream-Read-Fehler");
    EXPECT_EQ(EWriteError().Message(), "Stream-Write-Fehler");
    EXPECT_EQ(EInvalidGraphic().Message(), "Bitmap ist ungültig");
    EXPECT_EQ(EJPEG(52).Message(), "JPEG-Fehler #52");
    EXPECT_EQ(EWin32Error(8).Message(),
              "Fehler von Win32. Code: 8.\nNicht genügend Speicher verfügbar, um diesen Befehl "
              "auszuführen.");
    EXPECT_EQ(EInOutError(2).Message(), "Datei nicht gefunden");
    EXPECT_EQ(EInOutError(3).Message(), "Ungültiger Dateiname");
    EXPECT_EQ(EInOutError(4).Message(), "Zu viele Dateien geöffnet");
    EXPECT_EQ(EInOutError(5).Message(), "Dateizugriff verweigert");
    EXPECT_EQ(EInOutError(21).Message(), "I/O-Fehler 21");
}

TEST(FileStream, RefusesWhatIsNoReadableFile) {
    TScratchDir dir;
    const fs::path missing = dir / "fehlt.bmp";
    try {
        TFileStream stream(missing);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "Datei " + missing.string() + " kann nicht geöffnet werden");
    }
    fs::create_directory(dir / "ordner.bmp");
    EXPECT_THROW(TFileStream(dir / "ordner.bmp"), EFOpenError);
    // A named pipe must neither be read nor stall the open.
    ASSERT_EQ(::mkfifo((dir / "rohr.bmp").c_str(), 0600), 0);
    EXPECT_THROW(TFileStream(dir / "rohr.bmp"), EFOpenError);
}

TEST(FileStream, ReadsAsFarAsTheFileGoesAndReadBufferInsistsOnAll) {
    TScratchDir dir;
    test::WriteBytes(dir / "f", {1, 2, 3, 4, 5});
    TFileStream stream(dir / "f");
    EXPECT_EQ(stream.Size(), 5u);
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(stream.Read(buffer, 3), 3u);
    EXPECT_EQ(stream.Read(buffer, 8), 2u);
    EXPECT_EQ(buffer[1], 5);
    stream.Seek(1);
    EXPECT_THROW(stream.ReadBuffer(buffer, 5), EReadError);
}

std::vector<std::string> AllNames(const fs::path& dir) {
    return test::FileNames(dir);
}

TEST(TargetFile, AppearsOnlyWhenCommittedAndLeavesNoTemporary) {
    TScratchDir dir;
    const fs::path path = dir / "ziel.jpg";
    {
        TTargetFile target(path);
        target.WriteBuffer("abc", 3);
        EXPECT_FALSE(fs::exists(path));
        target.Commit();
    }
    EXPECT_EQ(test::ReadBytes(path), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    {
        // Abandoned half-way: the older file stays as it was.
        TTargetFile target(path);
        target.WriteBuffer("xyz-longer", 10);
    }
    EXPECT_EQ(test::ReadBytes(path), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"ziel.jpg"});
}

TEST(TargetFile, ReplacesAnExistingFileKeepingItsMode) {
    TScratchDir dir;
    const fs::path path = dir / "ziel.bmp";
    test::WriteBytes(path, {9, 9, 9, 9});
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    TTargetFile target(path);
    std::vector<char> big(300000, 'x');  // larger than the write buffer
    target.WriteBuffer(big.data(), big.size());
    target.WriteBuffer("!", 1);
    target.Commit();
    EXPECT_EQ(fs::file_size(path), 300001u);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(TargetFile, FailsToCreateWhereNoFileCanBeMade) {
    TScratchDir dir;
    const fs::path readOnly = dir / "schreibgeschuetzt.jpg";
    test::WriteBytes(readOnly, {1});
    fs::permissions(readOnly, fs::perms::owner_read);
    fs::create_directory(dir / "ordner.jpg");

    for (const fs::path& path : {readOnly, dir / "ordner.jpg", dir / "fehlt" / "x.jpg"}) {
        try {
            TTargetFile target(path);
            FAIL() << "created " << path;
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Message(), "Datei " + path.string() + " kann nicht erstellt werden");
        }
    }
    EXPECT_EQ(test::ReadBytes(readOnly), std::vector<std::uint8_t>{1});
    EXPECT_EQ(AllNames(dir.Path()),
              (std::vector<std::string>{"ordner.jpg", "schreibgeschuetzt.jpg"}));
}

// The names created in a folder while `work` runs, in order, as inotify reports them.
std::vector<std::string> NamesCreatedDuring(const fs::path& dir,
                                            const std::function<void()>& work) {
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(::inotify_add_watch(watch, dir.c_str(), IN_CREATE), 0);
    work();
    std::vector<std::string> names;
    alignas(struct inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            if (event->len > 0)
                names.emplace_back(event->name);
            at += sizeof(struct inotify_event) + event->len;
        }
    }
    ::close(watch);
    return names;
}

// A new target takes its final name in one step, with no hidden name on the way that a SIGKILL
// could leave; only a target that replaces a file passes through a hidden name.
TEST(TargetFile, ANewTargetIsLinkedStraightToItsName) {
    TScratchDir dir;
    const auto commit = [&] {
        TTargetFile target(dir / "neu.bmp");
        target.WriteBuffer("neu", 3);
        target.Commit();
    };
    EXPECT_EQ(NamesCreatedDuring(dir.Path(), commit), std::vector<std::string>{"neu.bmp"});
    const std::vector<std::string> replacing = NamesCreatedDuring(dir.Path(), commit);
    ASSERT_EQ(replacing.size(), 1u);
    EXPECT_EQ(replacing[0].rfind(".neu.bmp.tessaro-", 0), 0u) << replacing[0];
    EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"neu.bmp"});
}

// Several runs may write into one folder. When another one creates the name after this target
// was begun, the later commit replaces that file, as it would have replaced an older one.
TEST(TargetFile, ANameTakenMeanwhileIsReplacedByTheLaterCommit) {
    for (const bool unnamed : {true, false}) {
        SCOPED_TRACE(unnamed ? "unnamed" : "hidden temporary file");
        TScratchDir dir;
        TTargetFile target(dir / "bild.bmp", {.unnamedFiles = unnamed});
        target.WriteBuffer("spaeter", 7);
        test::WriteBytes(dir / "bild.bmp", {'f', 'r', 'u', 'e', 'h'});
        target.Commit();
        EXPECT_EQ(test::ReadBytes(dir / "bild.bmp"),
                  (std::vector<std::uint8_t>{'s', 'p', 'a', 'e', 't', 'e', 'r'}));
        EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"bild.bmp"});
    }
}

// Makes a target under `policy`, lets `take` take its name, and commits it: a name that refuses
// writes refuses the target and stays as it was; any other gets the new bytes in the mode
// `taken` gave it.
void CommitOverANameTakenMeanwhile(const TTargetPolicy& policy,
                                   const std::function<void(const fs::path&)>& take, bool refuses,
                                   fs::perms taken) {
    TScratchDir dir;
    const fs::path path = dir / "bild.bmp";
    {
        TTargetFile target(path, policy);
        target.WriteBuffer("neu", 3);
        take(path);
        if (refuses) {
            try {
                target.Commit();
                ADD_FAILURE() << "committed";
            } catch (const EFCreateError& e) {
                EXPECT_EQ(e.Message(), "Datei " + path.string() + " kann nicht erstellt werden");
            }
        } else {
            target.Commit();
        }
    }
    EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"bild.bmp"});
    if (refuses) {
        EXPECT_TRUE(fs::is_directory(path) ||
                    test::ReadBytes(path) == (std::vector<std::uint8_t>{'a', 'l', 't'}));
    } else {
        EXPECT_EQ(test::ReadBytes(path), (std::vector<std::uint8_t>{'n', 'e', 'u'}));
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, taken);
    }
}

// A file that takes the target's name after the target was made (in a folder that held nothing
// to replace, the target did not even look) is looked at as the target is named and treated as
// an existing one would have been: its mode is taken over, and one that refuses writes (a
// read-only file, a folder) refuses the target and stays as it was.
TEST(TargetFile, ANameTakenAfterTheTargetWasMadeIsLookedAtAsItIsNamed) {
    // A mode that no umask makes of 0666, so that only a take-over gives it.
    const fs::perms taken = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read;
    struct TTaker {
        const char* what;
        std::function<void(const fs::path&)> take;
        bool refuses;
    };
    const TTaker takers[] = {
        {"a file of mode 0604",
         [&](const fs::path& path) {
             test::WriteBytes(path, {'a', 'l', 't'});
             fs::permissions(path, taken);
         },
         false},
        {"a read-only file",
         [](const fs::path& path) {
             test::WriteBytes(path, {'a', 'l', 't'});
             fs::permissions(path, fs::perms::owner_read);
         },
         true},
        {"a folder", [](const fs::path& path) { fs::create_directory(path); }, true},
    };
    for (const bool fresh : {true, false}) {
        for (const bool unnamed : {true, false}) {
            for (const TTaker& taker : takers) {
                SCOPED_TRACE(std::string(fresh ? "fresh folder, " : "folder looked at, ") +
                             (unnamed ? "unnamed, " : "hidden temporary file, ") + taker.what);
                CommitOverANameTakenMeanwhile({.unnamedFiles = unnamed, .freshFolder = fresh},
                                              taker.take, taker.refuses, taken);
            }
        }
    }
}

// What a batch asks before its first target: whether its folder holds a name a target could
// take, in any letter case.
TEST(TargetFile, AFolderHoldsNoNameEndingInTheTargetsExtension) {
    struct TCase {
        std::vector<const char*> names;
        bool none;
    };
    const TCase cases[] = {
        {{}, true},
        {{"a.bmp", "b.pcx", "jpgx", "c.jpg.bmp"}, true},
        {{"a.bmp", "x.jpg"}, false},
        {{"X.JPG"}, false},
        {{"jpg"}, false},
        {{"b.Jpg"}, false},
    };
    for (const TCase& c : cases) {
        TScratchDir dir;
        for (const char* name : c.names)
            test::WriteBytes(dir / name, {1});
        const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        EXPECT_EQ(HoldsNoNameEndingIn(folder, "jpg", 100), c.none) << c.names.size();
        // Four names and the two dots are more than five entries: too many to tell.
        if (c.names.size() == 4) {
            EXPECT_FALSE(HoldsNoNameEndingIn(folder, "jpg", 5));
        }
        ::close(folder);
    }
    EXPECT_FALSE(HoldsNoNameEndingIn(-1, "jpg", 100));
}

// Sets TMPDIR for one scope; nullptr unsets it.
class TScopedTmpdir {
  public:
    explicit TScopedTmpdir(const char* value) {
        if (const char* before = ::getenv("TMPDIR"))
            saved_ = before;
        if (value)
            ::setenv("TMPDIR", value, 1);
        else
            ::unsetenv("TMPDIR");
    }
    ~TScopedTmpdir() {
        if (saved_)
            ::setenv("TMPDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    TScopedTmpdir(const TScopedTmpdir&) = delete;
    TScopedTmpdir& operator=(const TScopedTmpdir&) = delete;

  private:
    std::optional<std::string> saved_;
};

// A file of the size a BMP writer plans, written as it writes one: the parts from the end of
// the file towards its front, a gap that stays zero, the header last.
struct TPlannedFile {
    static constexpr std::size_t kSize = 3 * 100000 + 54 + 1000;
    std::vector<std::uint8_t> expected = std::vector<std::uint8_t>(kSize, 0);

    void WriteInto(TLateTarget& target) {
        target.ExpectSize(kSize);
        for (int part = 2; part >= 0; --part) {
            const std::size_t offset = 54 + 1000 + 100000 * static_cast<std::size_t>(part);
            std::vector<std::uint8_t> bytes(100000);
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(part));
            std::copy(bytes.begin(), bytes.end(), expected.begin() + static_cast<long>(offset));
            target.WriteAt(offset, bytes.data(), bytes.size());
        }
        const std::vector<std::uint8_t> header(54, 'B');
        std::copy(header.begin(), header.end(), expected.begin());
        target.WriteAt(0, header.data(), header.size());
    }
};

// Written at its parts' places or front to back through the scratch file, hidden or unnamed,
// a target holds the same bytes; front to back, nothing is written behind its end meanwhile,
// and the scratch file leaves nothing in the temporary folder.
TEST(LateTarget, GivesTheSameBytesWhereverItsPartsGo) {
    for (const bool positional : {true, false}) {
        for (const bool unnamed : {true, false}) {
            SCOPED_TRACE(std::string(positional ? "positional" : "front to back") +
                         (unnamed ? ", unnamed" : ", hidden"));
            TScratchDir dir, temporary;
            const TScopedTmpdir tmpdir(temporary.Path().c_str());
            const TTargetPolicy policy{.unnamedFiles = unnamed, .positionalWrites = positional};
            TPlannedFile planned;
            {
                TLateTarget target(dir / "bild.bmp", policy);
                planned.WriteInto(target);
                EXPECT_EQ(test::FileNames(temporary.Path()), std::vector<std::string>{});
                if (!unnamed) {
                    // The hidden file shows how far the target is written: all of it where
                    // parts go to their places, nothing yet where they wait for the header.
                    const std::vector<std::string> names = test::FileNames(dir.Path());
                    ASSERT_EQ(names.size(), 1u);
                    EXPECT_EQ(fs::file_size(dir / names[0]), positional ? TPlannedFile::kSize : 0u);
                }
                target.Finish().Commit();
            }
            EXPECT_EQ(test::ReadBytes(dir / "bild.bmp"), planned.expected);
            EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"bild.bmp"});
            EXPECT_EQ(test::FileNames(temporary.Path()), std::vector<std::string>{});
        }
    }
}

// The temporary folder as mktemp takes it: an empty TMPDIR is no TMPDIR, and one that is
// missing or no folder is a German message, raised when the target is finished, so that the
// source's errors still come first.
TEST(LateTarget, NamesATemporaryFolderItCannotUse) {
    TScratchDir dir;
    test::WriteBytes(dir / "datei", {1});
    const std::string missing = (dir / "fehlt").string();
    const std::string file = (dir / "datei").string();
    struct TCase {
        std::optional<std::string> tmpdir;
        std::string message;  // empty: succeeds
    };
    const TCase cases[] = {
        {"", ""},
        {std::nullopt, ""},
        {missing, "Temporärer Ordner " + missing + " kann nicht geöffnet werden"},
        {file, "Temporärer Ordner " + file + " kann nicht geöffnet werden"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.tmpdir ? "TMPDIR=" + *c.tmpdir : "no TMPDIR");
        const TScopedTmpdir tmpdir(c.tmpdir ? c.tmpdir->c_str() : nullptr);
        TPlannedFile planned;
        TLateTarget target(dir / "ziel.bmp", {.positionalWrites = false});
        planned.WriteInto(target);
        try {
            target.Finish();
            EXPECT_EQ(c.message, "");
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{"datei"});
    }
}

// Where the temporary folder has no unnamed files, the scratch file has a name for a moment;
// a terminating signal still leaves nothing of it, nor of the hidden target.
TEST(LateTarget, TheNamedScratchFileGoesWithATerminatingSignal) {
    TScratchDir dir, temporary;
    const int status = test::ChildStatus([&] {
        InstallTerminationCleanup();
        const TScopedTmpdir tmpdir(temporary.Path().c_str());
        TLateTarget target(dir / "ziel.bmp", {.unnamedFiles = false, .positionalWrites = false});
        target.ExpectSize(2000);
        target.WriteAt(1000, "x", 1);
        ::raise(SIGTERM);
        return 4;
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(AllNames(dir.Path()), std::vector<std::string>{});
    EXPECT_EQ(AllNames(temporary.Path()), std::vector<std::string>{});
}

// Sync makes the data durable once; Commit after it does not sync again, and a write after a
// sync is synced by the commit.
TEST(TargetFile, SyncIsIdempotentAndCommitSyncsWhatCameAfter) {
    TScratchDir dir;
    TTargetFile target(dir / "ziel.bmp");
    target.WriteBuffer("abc", 3);
    target.Sync();
    target.Sync();
    target.WriteBuffer("def", 3);
    target.Commit();
    EXPECT_EQ(test::ReadBytes(dir / "ziel.bmp"),
              (std::vector<std::uint8_t>{'a', 'b', 'c', 'd', 'e', 'f'}));
}

// One syncfs() stands for the fdatasyncs of several targets only where it reports every failed
// write of the files on its file system: the local file systems, and only on Linux 5.8 and
// later, before which syncfs() reported nothing.
TEST(Durability, TrustsSyncfsOnlyWhereItReportsWriteErrors) {
    const std::pair<const char*, bool> releases[] = {
        {"5.8.0", true},   {"5.10.0-28-amd64", true},  {"6.18.44-fc-v2836", true}, {"10.0", true},
        {"5.7.19", false}, {"4.19.0-26-amd64", false}, {"3.10.0-1160", false},     {"5", false},
        {"", false},       {"linux", false},
    };
    for (const auto& [release, reports] : releases)
        EXPECT_EQ(KernelReportsSyncfsFailures(release), reports) << release;

    utsname system{};
    ASSERT_EQ(::uname(&system), 0);
    const bool kernel = KernelReportsSyncfsFailures(system.release);
    const std::pair<long, bool> cases[] = {
        {0xEF53, true},       // ext2, ext3, ext4
        {0x58465342, true},   // XFS
        {0x9123683E, true},   // Btrfs
        {0x01021994, true},   // tmpfs
        {0x65735546, false},  // every FUSE file system: fusefat, exFAT, sshfs
        {0x6969, false},      // NFS
        {0x4d44, false},      // FAT in the kernel
        {0x2011BAB0, false},  // exFAT in the kernel
        {0x794c7630, false},  // overlayfs
        {0, false},
    };
    for (const auto& [type, trusted] : cases)
        EXPECT_EQ(SyncfsReportsFailuresOf(type), trusted && kernel) << std::hex << type;
}

bool AlwaysTrusted(long) {
    return true;
}

// Targets of one batch, each with `size` bytes of its own letter, written and completed.
std::vector<TTargetFile> CompletedTargets(const TScratchDir& dir, TBatchDurability& batch,
                                          std::initializer_list<std::size_t> sizes) {
    std::vector<TTargetFile> targets;
    for (const std::size_t size : sizes) {
        const auto letter = static_cast<char>('a' + targets.size());
        targets.emplace_back(dir / std::string(1, letter),
                             batch.PolicyFor({.calls = &test::FaultyCalls()}));
        const std::string text(size, letter);
        targets.back().WriteBuffer(text.data(), text.size());
        targets.back().Complete();
    }
    return targets;
}

// Where syncfs() is trusted, the first target whose turn comes takes one for itself and every
// target completed before it began, and those take no sync of their own; a target completed
// afterwards that waits alone takes its own fdatasync, which writes back nothing of other
// programs. Committed, every target holds its bytes.
TEST(Durability, OneSyncfsCoversEveryTargetCompletedBeforeIt) {
    test::Faults().Reset();
    TScratchDir dir;
    TBatchDurability batch(dir.Path(), test::FaultyCalls(), AlwaysTrusted);
    std::vector<TTargetFile> targets = CompletedTargets(dir, batch, {10, 70000, 200});
    for (TTargetFile& target : targets) {
        EXPECT_FALSE(target.Durable());
        batch.MakeDurable(target);
        EXPECT_TRUE(target.Durable());
    }
    EXPECT_EQ(test::Faults().Count(test::TCall::Syncfs), 1u);
    EXPECT_EQ(test::Faults().Count(test::TCall::Fdatasync), 0u);
    std::vector<TTargetFile> later = CompletedTargets(dir, batch, {5});
    batch.MakeDurable(later[0]);
    EXPECT_TRUE(later[0].Durable());
    EXPECT_EQ(test::Faults().Count(test::TCall::Syncfs), 1u);
    EXPECT_EQ(test::Faults().Count(test::TCall::Fdatasync), 1u);
    for (TTargetFile& target : targets)
        target.Commit();
    EXPECT_EQ(test::ReadBytes(dir / "b"), std::vector<std::uint8_t>(70000, 'b'));
    batch.MakeNamesDurable();
    EXPECT_EQ(test::Faults().Count(test::TCall::Fsync), 1u);
    EXPECT_EQ(test::Faults().Count(test::TCall::Syncfs), 2u);
    test::Faults().Reset();
}

// Where a syncfs() answers anything but 0, the failure may be any file's of the file system, or
// the call may do nothing at all (ENOSYS, EINVAL, EBADF under a sandbox): each target it was to
// cover takes its own fdatasync, which tells the failed one (here the second) from the others,
// and the batch syncs no more together: targets completed afterwards sync themselves as they are
// completed, and the end confirms nothing by a syncfs it no longer trusts.
TEST(Durability, AnySyncfsThatDoesNotAnswerZeroEndsTheGroupSyncs) {
    for (const int error : {EIO, ENOSPC, EINTR, ENOSYS, EINVAL, EBADF}) {
        SCOPED_TRACE(std::strerror(error));
        test::Faults().Reset();
        TScratchDir dir;
        TBatchDurability batch(dir.Path(), test::FaultyCalls(), AlwaysTrusted);
        std::vector<TTargetFile> targets = CompletedTargets(dir, batch, {10, 20, 30});
        test::Faults().FailNth(test::TCall::Syncfs, 1, error);
        test::Faults().FailNth(test::TCall::Fdatasync, 2, EIO);
        batch.MakeDurable(targets[0]);
        EXPECT_THROW(batch.MakeDurable(targets[1]), EWriteError);
        batch.MakeDurable(targets[2]);
        EXPECT_TRUE(targets[0].Durable());
        EXPECT_FALSE(targets[1].Durable());
        EXPECT_TRUE(targets[2].Durable());
        EXPECT_EQ(test::Faults().Count(test::TCall::Fdatasync), 3u);
        EXPECT_EQ(test::Faults().Count(test::TCall::Syncfs), 1u);
        std::vector<TTargetFile> later = CompletedTargets(dir, batch, {5, 6});
        EXPECT_TRUE(later[0].Durable() && later[1].Durable());
        EXPECT_EQ(test::Faults().Count(test::TCall::Fdatasync), 5u);
        for (TTargetFile& target : later)
            target.Commit();
        targets[0].Commit();
        batch.MakeNamesDurable();
        EXPECT_EQ(test::Faults().Count(test::TCall::Syncfs), 1u);
        EXPECT_EQ(test::OrderFault(test::LoggedCalls(), true), "");
    }
    test::Faults().Reset();
}

// A target's place among the syncs is taken before its first byte, not when its last is
// written: a syncfs() that fails while the target is being written may have reported, and used
// up, the failure of its first bytes, so the target takes its own fdatasync however late it is
// completed, and however many successful syncfs() come after.
TEST(Durability, ASyncfsThatFailsWhileATargetIsWrittenSendsItToItsOwnSync) {
    test::Faults().Reset();
    TScratchDir dir;
    TBatchDurability batch(dir.Path(), test::FaultyCalls(), AlwaysTrusted);
    std::vector<TTargetFile> before = CompletedTargets(dir, batch, {10, 20});
    TTargetFile written(dir / "w", batch.PolicyFor({.calls = &test::FaultyCalls()}));
    // More than the buffer holds: these bytes reach the file before the syncfs begins.
    const std::string first(70000, 'w');
    written.WriteBuffer(first.data(), first.size());
    test::Faults().FailNth(test::TCall::Syncfs, 1, EIO);
    for (TTargetFile& target : before) {
        batch.MakeDurable(target);
        target.Commit();
    }
    written.WriteBuffer(" last bytes", 11);
    written.Complete();
    std::vector<TTargetFile> after = CompletedTargets(dir, batch, {30, 40});
    const std::uint64_t ownSyncs = test::Faults().Count(test::TCall::Fdatasync);
    batch.MakeDurable(written);
    EXPECT_TRUE(written.Durable());
    written.Commit();
    for (TTargetFile& target : after) {
        batch.MakeDurable(target);
        target.Commit();
    }
    batch.MakeNamesDurable();
    EXPECT_GE(ownSyncs, 3u)
        << "the target written across the failed syncfs took no sync of its own";
    const std::vector<test::TLoggedCall> log = test::LoggedCalls();
    EXPECT_EQ(test::OrderFault(log, true), "") << test::Timeline(log);
    if (std::getenv("TESSARO_SHOW_TIMELINE"))
        std::printf("%s", test::Timeline(log).c_str());
    test::Faults().Reset();
}

// A file a target replaces is held as its name goes and let go on the batch's own thread, not
// freed inside the rename on the naming thread, from the batch's second replacement on (one
// that replaces a single file starts no thread); every one is gone before the end syncs the
// file system, and no descriptor of them outlives the batch.
TEST(Durability, AReplacedFileIsLetGoOffTheNamingThreadBeforeTheEnd) {
    test::Faults().Reset();
    TScratchDir dir;
    for (const char* name : {"a", "b", "c"})
        test::WriteBytes(dir / name, std::vector<std::uint8_t>(5000, 'o'));
    const std::size_t descriptors = test::FileNames("/proc/self/fd").size();
    {
        TBatchDurability batch(dir.Path(), test::FaultyCalls(), AlwaysTrusted);
        std::vector<TTargetFile> targets = CompletedTargets(dir, batch, {10, 20, 30});
        for (TTargetFile& target : targets) {
            batch.MakeDurable(target);
            target.Commit();
        }
        batch.MakeNamesDurable();
        EXPECT_EQ(test::Faults().Count(test::TCall::HoldOld), 2u);
        // Each held file closed before the end's syncs.
        const std::vector<test::TLoggedCall> log = test::LoggedCalls();
        std::size_t held = 0;
        std::size_t lastClose = 0;
        std::size_t endSync = log.size();
        for (std::size_t at = 0; at < log.size(); ++at) {
            if (log[at].call == test::TCall::HoldOld && log[at].error == 0) {
                ++held;
                for (std::size_t later = at + 1; later < log.size(); ++later)
                    if (log[later].call == test::TCall::Close && log[later].fd == log[at].fd) {
                        lastClose = std::max(lastClose, later);
                        break;
                    }
            }
            if (log[at].call == test::TCall::Fsync)
                endSync = std::min(endSync, at);
        }
        EXPECT_EQ(held, 2u);
        EXPECT_LT(lastClose, endSync);
        EXPECT_GT(lastClose, 0u);
    }
    EXPECT_EQ(test::FileNames("/proc/self/fd").size(), descriptors);
    EXPECT_EQ(test::ReadBytes(dir / "c"), std::vector<std::uint8_t>(30, 'c'));
    test::Faults().Reset();
}

// A call that finds no space while the batch let old files go is made once more after they are
// gone, and only once: a disk that stays full is a write error, not a loop.
TEST(Durability, ACallThatFindsNoSpaceIsMadeOnceMoreAfterTheOldFilesAreGone) {
    struct TCase {
        test::TCall call;
        bool failsEvery;
        bool fails;
    };
    const TCase cases[] = {
        {test::TCall::Write, false, false},
        {test::TCall::Write, true, true},
        {test::TCall::Pwrite, false, false},
        {test::TCall::Pwrite, true, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(test::NameOf(c.call)) + (c.failsEvery ? " always" : " once"));
        test::Faults().Reset();
        TScratchDir dir;
        for (const char* name : {"a", "b"})
            test::WriteBytes(dir / name, std::vector<std::uint8_t>(10, 'o'));
        TBatchDurability batch(dir.Path(), test::FaultyCalls(), AlwaysTrusted);
        for (TTargetFile& target : CompletedTargets(dir, batch, {10, 20})) {
            batch.MakeDurable(target);
            target.Commit();
        }
        TTargetFile target(dir / "neu", batch.PolicyFor({.calls = &test::FaultyCalls()}));
        const std::uint64_t before = test::Faults().Count(c.call);
        if (c.failsEvery)
            test::Faults().FailEvery(c.call, ENOSPC);
        else
            test::Faults().FailNth(c.call, 1, ENOSPC);
        const std::string bytes(70000, 'n');
        const auto write = [&] {
            if (c.call == test::TCall::Pwrite) {
                ASSERT_TRUE(target.ReserveForWritesAt(bytes.size()));
                target.WriteAt(0, bytes.data(), bytes.size());
            } else {
                target.WriteBuffer(bytes.data(), bytes.size());
            }
        };
        if (c.fails) {
            EXPECT_THROW(write(), EWriteError);
            EXPECT_EQ(test::Faults().Count(c.call) - before, 2u);
        } else {
            EXPECT_NO_THROW(write());
        }
    }
    test::Faults().Reset();
}

// Every name of a batch is made in the folder it opened, wherever that folder goes: a target
// folder moved while its targets are written gets them there, complete, new and replacing alike,
// and a target whose rename fails leaves no hidden name behind in it; nothing appears under the
// folder's old path.
TEST(Durability, AFolderMovedDuringTheBatchGetsEveryNameAndKeepsNoHiddenOne) {
    for (const bool renameFails : {false, true}) {
        SCOPED_TRACE(renameFails ? "the rename fails" : "every call succeeds");
        test::Faults().Reset();
        TScratchDir dir;
        const fs::path folder = dir / "ziel";
        const fs::path moved = dir / "woanders";
        fs::create_directories(folder);
        test::WriteBytes(folder / "alt", std::vector<std::uint8_t>(3, 'o'));
        {
            TBatchDurability batch(folder, test::FaultyCalls(), AlwaysTrusted);
            const TTargetPolicy policy = batch.PolicyFor({.calls = &test::FaultyCalls()});
            TTargetFile fresh(folder / "neu", policy);
            TTargetFile replacing(folder / "alt", policy);
            fs::rename(folder, moved);
            fresh.WriteBuffer("abc", 3);
            replacing.WriteBuffer("xxx", 3);
            for (TTargetFile* target : {&fresh, &replacing}) {
                target->Complete();
                batch.MakeDurable(*target);
            }
            fresh.Commit();
            if (renameFails)
                test::Faults().FailEvery(test::TCall::Rename, EIO);
            if (renameFails)
                EXPECT_THROW(replacing.Commit(), EWriteError);
            else
                replacing.Commit();
            batch.MakeNamesDurable();
        }
        EXPECT_FALSE(fs::exists(folder));
        EXPECT_EQ(test::FileNames(moved), (std::vector<std::string>{"alt", "neu"}));
        EXPECT_EQ(test::ReadBytes(moved / "neu"), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
        const std::vector<std::uint8_t> alt =
            renameFails ? std::vector<std::uint8_t>(3, 'o') : std::vector<std::uint8_t>(3, 'x');
        EXPECT_EQ(test::ReadBytes(moved / "alt"), alt);
    }
    test::Faults().Reset();
}

// The oracle itself: a log in which a target is named with no sync after its last write, or
// after a syncfs that failed while it was written, or a run that claims success after a failed
// sync of the end, is caught; the same log with the syncs where they belong is not.
TEST(Durability, TheOrderOracleCatchesANameBeforeItsSync) {
    using test::TCall;
    using L = test::TLoggedCall;
    const L open{TCall::CreateUnnamed, 0, 5, 3, "."};
    const L write{TCall::Write, 0, 5, -1, ""};
    const L own{TCall::Fdatasync, 0, 5, -1, ""};
    const L ownFails{TCall::Fdatasync, EIO, 5, -1, ""};
    const L begin{TCall::Syncfs, 0, 3, -1, "begin"};
    const L synced{TCall::Syncfs, 0, 3, -1, ""};
    const L syncFails{TCall::Syncfs, EIO, 3, -1, ""};
    const L name{TCall::Linkat, 0, 5, 3, "a.jpg"};
    const L folder{TCall::OpenFolder, 0, 3, -100, "ziel"};
    const L folderSync{TCall::Fsync, 0, 3, -1, ""};
    const std::pair<std::vector<L>, bool> cases[] = {
        {{folder, open, write, own, name, folderSync}, true},
        {{folder, open, write, begin, synced, name, folderSync}, true},
        {{folder, open, write, name, folderSync}, false},
        {{folder, open, begin, write, synced, name, folderSync}, false},
        {{folder, open, write, begin, syncFails, begin, synced, name, folderSync}, false},
        {{folder, open, write, begin, syncFails, own, name, folderSync}, true},
        {{folder, open, write, ownFails, own, name, folderSync}, false},
        {{folder, open, write, own, name}, false},
        {{folder, open, write, own, name, begin, syncFails, folderSync}, false},
        // Covered before a later syncfs failed: that failure cannot be of data written back.
        {{folder, open, write, begin, synced, begin, syncFails, name, folderSync}, true},
    };
    for (const auto& [log, right] : cases)
        EXPECT_EQ(test::OrderFault(log, true).empty(), right) << &log - &cases[0].first;
}

// A syncfs that the test holds until it lets it go, from its second call on: it says on which
// thread it runs, and gives the errno the test chooses.
struct THeldSyncfs {
    static int Call(int fd) {
        if (++calls == 1)
            return ::syncfs(fd);
        onOwnThread = std::this_thread::get_id() != testThread;
        entered.release();
        letGo.acquire();
        if (error != 0) {
            errno = error;
            return -1;
        }
        return ::syncfs(fd);
    }
    static inline std::atomic<int> calls{0};
    static inline std::thread::id testThread;
    static inline bool onOwnThread = false;
    static inline int error = 0;
    static inline std::binary_semaphore entered{0};
    static inline std::binary_semaphore letGo{0};
};

// While the targets one syncfs() covered take their names, the next one already runs, on a
// thread of its own, for the targets completed meanwhile: a covered target is durable at once
// although that sync has not ended, and the targets it covers wait for it. Where it fails, they
// take an fdatasync each instead.
TEST(Durability, TheNextSyncfsRunsWhileCoveredTargetsTakeTheirNames) {
    for (const int error : {0, EIO}) {
        SCOPED_TRACE(error == 0 ? "the sync ahead succeeds" : "the sync ahead fails");
        test::Faults().Reset();
        THeldSyncfs::calls = 0;
        THeldSyncfs::testThread = std::this_thread::get_id();
        THeldSyncfs::error = error;
        TFileCalls calls = test::FaultyCalls();
        calls.syncfs = THeldSyncfs::Call;
        TScratchDir dir;
        TBatchDurability batch(dir.Path(), calls, AlwaysTrusted);
        std::vector<TTargetFile> first = CompletedTargets(dir, batch, {10, 20});
        batch.MakeDurable(first[0]);
        std::vector<TTargetFile> meanwhile = CompletedTargets(dir, batch, {30, 40});
        batch.MakeDurable(first[1]);
        // A watchdog, not an order: the sync ahead is begun before MakeDurable returns.
        const bool begun = THeldSyncfs::entered.try_acquire_for(std::chrono::seconds(60));
        EXPECT_TRUE(begun && THeldSyncfs::onOwnThread);
        EXPECT_TRUE(first[1].Durable());
        EXPECT_FALSE(meanwhile[0].Durable());
        THeldSyncfs::letGo.release();
        ASSERT_TRUE(begun);
        for (TTargetFile& target : meanwhile) {
            batch.MakeDurable(target);
            EXPECT_TRUE(target.Durable());
        }
        EXPECT_EQ(THeldSyncfs::calls, 2);
        EXPECT_EQ(test::Faults().Count(test::TCall::Fdatasync), error == 0 ? 0u : 2u);
    }
    test::Faults().Reset();
}

// Where syncfs() is not trusted (FUSE, NFS, older kernels), each target syncs itself as it is
// completed, on the thread that wrote it, and its batch has nothing left to do.
TEST(Durability, ElsewhereEachTargetSyncsItselfAsItIsCompleted) {
    test::Faults().Reset();
    TScratchDir dir;
    TBatchDurability batch(dir.Path(), test::FaultyCalls(), [](long) { return false; });
    std::vector<TTargetFile> targets = CompletedTargets(dir, batch, {10, 20});
    EXPECT_TRUE(targets[0].Durable());
    EXPECT_EQ(test::Faults().Count(test::TCall::Fdatasync), 2u);
    for (TTargetFile& target : targets)
        batch.MakeDurable(target);
    batch.MakeNamesDurable();
    EXPECT_EQ(test::Faults().Count(test::TCall::Fdatasync), 2u);
    EXPECT_EQ(test::Faults().Count(test::TCall::Syncfs), 0u);
    test::Faults().Reset();
}

// The batch ends durable or not at all: a folder that could not be opened, a folder's fsync or
// the last syncfs that answers anything but 0 fail it, also a file system that cannot sync a
// folder (EINVAL) or a syncfs the system does not have (ENOSYS): neither promises the names.
TEST(Durability, TheEndFailsWhereTheFolderCannotBeSyncedOrTheFileSystemConfirmed) {
    struct TCase {
        test::TCall call;
        int error;
        bool trusted;
        bool fails;
    };
    const TCase cases[] = {
        {test::TCall::OpenFolder, EACCES, true, true}, {test::TCall::OpenFolder, EIO, false, true},
        {test::TCall::Fsync, EIO, true, true},         {test::TCall::Fsync, EIO, false, true},
        {test::TCall::Fsync, EINVAL, true, true},      {test::TCall::Fsync, ENOSYS, false, true},
        {test::TCall::Syncfs, EIO, true, true},        {test::TCall::Syncfs, ENOSYS, true, true},
        {test::TCall::Syncfs, EIO, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(test::NameOf(c.call)) + " " + std::to_string(c.error) +
                     (c.trusted ? ", syncfs trusted" : ""));
        test::Faults().Reset();
        test::Faults().FailEvery(c.call, c.error);
        TScratchDir dir;
        TBatchDurability batch(
            dir.Path(), test::FaultyCalls(),
            c.trusted ? AlwaysTrusted : +[](long) { return false; });
        if (c.fails)
            EXPECT_THROW(batch.MakeNamesDurable(), EWriteError);
        else
            EXPECT_NO_THROW(batch.MakeNamesDurable());
    }
    test::Faults().Reset();
}

// The signal policy is the programs' own: building, replacing and dropping target files changes
// no disposition, and only InstallTerminationCleanup() sets them, leaving a signal the caller
// ignores (SIGHUP under nohup) ignored.
TEST(TerminationCleanup, OnlyTheProgramInstallsHandlers) {
    struct TCase {
        int signal;
        bool ignoredBefore;
        void (*expectedAfterInstall)(int);  // nullptr: some handler of the program's
    };
    const TCase cases[] = {{SIGTERM, false, nullptr},
                           {SIGINT, false, nullptr},
                           {SIGHUP, false, nullptr},
                           {SIGHUP, true, SIG_IGN},
                           {SIGXFSZ, false, SIG_IGN}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignoredBefore ? ", ignored" : ""));
        TScratchDir dir;
        const int status = test::ChildStatus([&] {
            if (c.ignoredBefore)
                std::signal(c.signal, SIG_IGN);
            const auto disposition = [&] {
                struct sigaction current {};
                ::sigaction(c.signal, nullptr, &current);
                return current.sa_handler;
            };
            const auto before = disposition();
            for (const bool unnamed : {true, false}) {
                const TTargetPolicy policy{.unnamedFiles = unnamed};
                for (int i = 0; i < 2; ++i) {
                    TTargetFile target(dir / "ziel.bmp", policy);
                    target.WriteBuffer("x", 1);
                    target.Commit();
                }
                TTargetFile dropped(dir / "weg.bmp", policy);
            }
            if (disposition() != before)
                return 1;
            InstallTerminationCleanup();
            const auto after = disposition();
            if (c.expectedAfterInstall ? after != c.expectedAfterInstall
                                       : (after == SIG_DFL || after == SIG_IGN))
                return 2;
            return 0;
        });
        EXPECT_EQ(status, 0) << (status == 1 ? "a target file changed the disposition"
                                             : "the program's policy was not installed");
    }
}

// Every hidden file a process holds is removed by a terminating signal, however many there are:
// a batch keeps up to two finished targets per worker waiting, and --jobs may be large.
TEST(TerminationCleanup, RemovesEveryHiddenFileHoweverManyAreOpen) {
    TScratchDir dir;
    const int status = test::ChildStatus([&] {
        InstallTerminationCleanup();
        const TTargetPolicy hidden{.unnamedFiles = false};
        std::vector<TTargetFile> targets;
        for (int i = 0; i < 300; ++i) {
            targets.emplace_back(dir / ("b" + std::to_string(i) + ".bmp"), hidden);
            targets.back().WriteBuffer("x", 1);
        }
        // Given back and claimed again, slots still name the files that exist now.
        for (int i = 0; i < 300; i += 3)
            targets[static_cast<std::size_t>(i)] =
                TTargetFile(dir / ("c" + std::to_string(i)), hidden);
        if (test::FileNames(dir.Path()).size() != 300)
            return 3;
        ::raise(SIGTERM);
        return 4;
    });
    EXPECT_EQ(status, 128 + SIGTERM);
    const std::vector<std::string> left = AllNames(dir.Path());
    EXPECT_TRUE(left.empty()) << left.size() << " left, such as " << left.front();
}

TEST(Wildcards, MatchStarAndQuestionMarkIgnoringCase) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"a.bmp", "*.bmp", true},
        {"URLAUB.BMP", "*.bmp", true},
        {"a.bmpx", "*.bmp", false},
        {"bmp", "*.bmp", false},
        {"a.b.bmp", "*.bmp", true},
        {"ab.jpg", "?b.jpg", true},
        {"b.jpg", "?b.jpg", false},
        {"x", "*", true},
        {"", "*", true},
        {"abc", "a*c*", true},
        {"a.jpeg", "*.jpg", false},
        {"foto.JPG", "*.jpg", true},
    };
    for (const auto& [name, pattern, matches] : cases)
        EXPECT_EQ(MatchesPattern(name, pattern), matches) << name << " ~ " << pattern;
}

TEST(DirectoryListing, ListsMatchingFilesSortedIgnoringCaseWithoutHiddenOrFolders) {
    TScratchDir dir;
    for (const char* name : {"b.bmp", "A.bmp", "c.BMP", ".versteckt.bmp", "e.jpg", "\xff-roh.bmp"})
        test::WriteBytes(dir / name, {});
    fs::create_directory(dir / "ordner.bmp");
    fs::create_symlink(dir / "b.bmp", dir / "verweis.bmp");
    const auto names = ListMatchingFiles(dir.Path(), "*.bmp");
    const std::vector<fs::path> expected = {"A.bmp", "b.bmp", "c.BMP", "verweis.bmp",
                                            "\xff-roh.bmp"};
    EXPECT_EQ(names, expected);
}

// Names sort as a person reads them: letter case ignored, an accented letter beside its base
// letter (after it when the names are otherwise equal), and a total order to the last byte.
// Names that are not valid UTF-8 come after all others, in byte order.
TEST(DirectoryListing, SortsAsAPersonReadsIgnoringCaseButNotAccents) {
    const std::vector<std::vector<fs::path>> cases = {
        {"a.bmp", "\xc3\x84rger.bmp", "b.bmp", "Zebra.BMP"},
        {"apfel.bmp", "\xc3\x84pfel.bmp", "\xc3\xa4pfel.bmp", "Birne.bmp"},
        {"A.bmp", "a.bmp", "Ete.bmp", "\xc3\xa9t\xc3\xa9.bmp", "zz.bmp"},
        {"\xce\xb1.bmp", "\xce\x92.bmp", "\xce\xb3.bmp", "\xff-roh.bmp", "\xff\xfe.bmp"},
    };
    for (const auto& expected : cases) {
        TScratchDir dir;
        for (auto name = expected.rbegin(); name != expected.rend(); ++name)
            test::WriteBytes(dir / name->string(), {});
        EXPECT_EQ(ListMatchingFiles(dir.Path(), "*.bmp"), expected);
        fs::create_directory(dir / "sub");
        for (const auto& name : expected)
            fs::create_directory(dir / "sub" / name);
        EXPECT_EQ(ListSubdirectories(dir / "sub"), expected);
    }
}

// The order of names of printable ASCII is the collator's own, however it is reached: every
// pair of one or two characters and many random names of the characters file names have
// most, compared with ICU's root collator at secondary strength, then by bytes.
TEST(DirectoryListing, OrdersAsciiNamesExactlyAsTheCollator) {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale::getRoot(), status));
    ASSERT_TRUE(U_SUCCESS(status));
    collator->setStrength(icu::Collator::SECONDARY);
    const auto byCollator = [&](const std::string& a, const std::string& b) {
        UErrorCode error = U_ZERO_ERROR;
        const UCollationResult order = collator->compareUTF8(a, b, error);
        return order != UCOL_EQUAL ? order == UCOL_LESS : a < b;
    };
    std::vector<std::string> names = {""};
    for (char a = 0x20; a < 0x7F; ++a) {
        names.emplace_back(1, a);
        for (char b = 0x20; b < 0x7F; ++b)
            names.push_back(std::string{a, b});
    }
    std::mt19937 random(7);
    const std::string alphabet = "aAbBzZ09_-. ~+,()[]'&%#@!$=;^`{}xXyY";
    for (int i = 0; i < 20000; ++i) {
        std::string name;
        for (int length = static_cast<int>(random() % 12); length > 0; --length)
            name += alphabet[random() % alphabet.size()];
        names.push_back(name);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each against a neighbour and against one far off.
        for (const std::size_t j : {(i + 1) % names.size(), (i * 7919) % names.size()}) {
            ASSERT_EQ(CollatesBefore(names[i], names[j]), byCollator(names[i], names[j]))
                << '"' << names[i] << "\" against \"" << names[j] << '"';
        }
    }
}

// A folder of ASCII names that share a long front is sorted by numbers made from the
// characters after it; the order must still be the collator's, case and all.
TEST(DirectoryListing, SortsAFolderOfSimilarNamesAsTheCollator) {
    TScratchDir dir;
    std::mt19937 random(11);
    const std::string alphabet = "aAbB09_-. ~";
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "scan_2026-";
        for (int length = static_cast<int>(random() % 14); length > 0; --length)
            name += alphabet[random() % alphabet.size()];
        name += random() % 2 ? ".bmp" : ".BMP";
        if (std::find(names.begin(), names.end(), name) != names.end())
            continue;
        names.push_back(name);
        test::WriteBytes(dir / name, {});
    }
    std::vector<fs::path> expected(names.begin(), names.end());
    std::sort(expected.begin(), expected.end(), [](const fs::path& a, const fs::path& b) {
        return CollatesBefore(a.native(), b.native());
    });
    EXPECT_EQ(ListMatchingFiles(dir.Path(), "*.bmp"), expected);
}

// The compact list keeps every name byte for byte, in its order, however many blocks it
// takes, and sorts without losing one.
TEST(Names, HoldManyNamesCompactlyAndSortThem) {
    TNames names;
    std::vector<std::string> expected;
    for (int i = 0; i < 100000; ++i) {
        std::string name = "bild-" + std::to_string((i * 7919) % 100000) + ".bmp";
        if (i % 1000 == 0)
            name = std::string(300, 'x') + std::to_string(i);  // longer than a first block
        if (i == 5)
            name = "\xe4rger\nzwei.bmp";
        names.Append(name);
        expected.push_back(name);
    }
    ASSERT_EQ(names.Size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(names[i], expected[i]);
    // Nine bytes a name beyond the names themselves (its place and its NUL), and at most the
    // unused end of the last block of 1 MiB.
    std::size_t bytes = 0;
    for (const std::string& name : expected)
        bytes += name.size();
    EXPECT_LT(names.HeldBytes(), bytes + 9 * expected.size() + (std::size_t{1} << 20) + 4096);

    const TNames copy = names;
    EXPECT_TRUE(copy == names);
    names.Sort([](std::string_view a, std::string_view b) { return a < b; });
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(names[i], expected[i]);
    EXPECT_FALSE(copy == names);
    EXPECT_THROW(names.Append(std::string_view("a\0b", 3)), std::invalid_argument);
}

TEST(DirectoryListing, ListsSubdirectoriesSortedWithoutHiddenOnes) {
    TScratchDir dir;
    for (const char* name : {"beta", "Alpha", ".versteckt", "gamma"})
        fs::create_directory(dir / name);
    test::WriteBytes(dir / "datei", {});
    fs::create_directory_symlink(dir / "gamma", dir / "delta");
    EXPECT_EQ(ListSubdirectories(dir.Path()),
              (std::vector<fs::path>{"Alpha", "beta", "delta", "gamma"}));
}

TEST(DirectoryListing, AFolderThatCannotBeReadIsAnIoError) {
    TScratchDir dir;
    try {
        ListMatchingFiles(dir / "fehlt", "*.bmp");
        FAIL();
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.Message(), "Datei nicht gefunden");
    }
}

// The nearest readable directory, found with a listing that refuses what the table says, as a
// normal user meets a folder of mode 111 (the tests run as root, who may read everything).
TEST(DirectoryListing, TheNearestReadableDirectoryIsTheClosestEnclosingOne) {
    struct TCase {
        const char* start;
        std::vector<std::string> unreadable;
        const char* nearest;
    };
    const TCase cases[] = {
        {"/a/b/c", {}, "/a/b/c"},
        {"/a/b/c", {"/a/b/c"}, "/a/b"},
        {"/a/b/c/", {"/a/b/c"}, "/a/b"},
        {"/a/b/c", {"/a/b/c", "/a/b"}, "/a"},
        {"/a/b/c", {"/a/b/c", "/a/b", "/a"}, "/"},
        {"/a/b/c", {"/a/b/c", "/a/b", "/a", "/"}, "/"},
        {"/a/./b/../c", {"/a/c"}, "/a"},
        {"/", {"/"}, "/"},
    };
    for (const TCase& c : cases) {
        std::vector<fs::path> tried;
        const auto list = [&](const fs::path& directory) {
            tried.push_back(directory);
            for (const std::string& refused : c.unreadable)
                if (directory == refused)
                    throw EInOutError(kErrorAccessDenied);
            return std::vector<fs::path>{};
        };
        EXPECT_EQ(NearestReadableDirectory(c.start, list), c.nearest) << c.start;
        for (const fs::path& directory : tried)
            EXPECT_FALSE(directory.empty()) << c.start;
    }
}

}  // namespace
}  // namespace tessaro
