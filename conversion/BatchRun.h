#pragma once

// One press of a convert button: every named file of the source directory is converted into the
// target directory. Files are converted side by side, one per worker, but the result is exactly
// that of converting them one by one: targets appear in list order, each durable before it takes
// its name, the first failure in list order ends the run with its exception, and no target of a
// later file appears. The run ends only once the names are durable too.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Durability.h"
#include "platform/system/Names.h"
#include "platform/system/ProcessMemory.h"
#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

// What the source files are read as. The window maps its type box to it, tessaro-batch its
// --from option; neither relies on the order of the enumerators.
enum class TSourceType : std::uint8_t { Bitmaps, Jpeg };

enum class TConversion : std::uint8_t { ToBmp, ToJpeg, ToPcx };

// How many colours the screen shows: JPEG sources decode to 8 bits with a palette where it
// shows 256 or fewer (8 bits per pixel or fewer), else to 24 bits.
enum class TScreenDepth : std::uint8_t { TrueColour, Palette };

// The pattern of the file list for a source type.
const char* PatternOf(TSourceType type);
// The extension (without dot) a conversion gives its targets.
const char* TargetExtensionOf(TConversion conversion);

struct TBatchRequest {
    std::filesystem::path sourceDirectory;
    std::filesystem::path targetDirectory;
    // The bare names of the files to convert, in list order, as the file system gave them.
    TNames names;
    TConversion conversion = TConversion::ToJpeg;
    TSourceType sourceType = TSourceType::Bitmaps;
    // Seeds every file's black-and-white dither; without it each file is seeded from the clock.
    std::optional<std::uint64_t> ditherSeed;
    // The screen's depth, which decides what JPEG sources decode to.
    TScreenDepth screenDepth = TScreenDepth::TrueColour;
    // How many files are converted side by side; 0 for one per processor the process may use
    // (UsableCpus()). Fewer are where the process's descriptors, address space or threads
    // would not suffice.
    unsigned jobs = 0;
    // The process's memory, shared by every file of the run (each charges it through a
    // conversion's memory of its own); without it the run holds one of the default limit.
    TProcessMemory* memory = nullptr;
    // Skips a file whose target exists and is not older than the file itself, as `cp -u`
    // does; decided as the file's turn comes, not for the whole list up front.
    bool update = false;
    // How the targets are made, and on which file systems one syncfs makes many of them durable;
    // the programs keep the defaults, tests fail calls and choose file systems.
    TTargetPolicy targetPolicy;
    bool (*syncfsReports)(long fileSystemType) = SyncfsReportsFailuresOf;
    // Called with each target's final path as soon as it is in place, in list order.
    std::function<void(const std::filesystem::path&)> committed;
    // Called with each file's place in the list once it is done (its target in place, or
    // skipped as up to date), in list order. Like `committed`, it is called on the thread that
    // called RunBatch.
    std::function<void(std::size_t index)> finished;
};

// A directory with "/" appended, unless it already ends in one (the root).
std::string NormalizedDirectory(const std::filesystem::path& directory);

// The target name: the entry's name less its last three characters, then the extension, so
// "urlaub.jpg" gives "urlaub.bmp" and "foto.jpeg" gives "foto.jbmp".
std::filesystem::path TargetName(const std::filesystem::path& name, const char* extension);

// Runs the batch. Files before a failure stay converted; the failing one and every later one
// leave no target and an older file of their names as it was.
void RunBatch(const TBatchRequest& request);

}  // namespace tessaro::conversion
