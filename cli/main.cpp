// tessaro-batch: the window's batch run for scripts and measurements.
//
//   tessaro-batch --to bmp|jpeg|pcx [--from bmp|jpeg] [--seed N] [--jobs N] [--update]
//                 [--progress|--no-progress] [--files-from FILE|- [--null]]
//                 SOURCE_DIR TARGET_DIR [NAME ...]
//   tessaro-batch --help | --version

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "NameList.h"
#include "ProgressLine.h"
#include "conversion/BatchRun.h"
#include "platform/system/DirectoryListing.h"
#include "platform/system/ErrorBoxText.h"
#include "platform/system/ErrorFunnel.h"
#include "platform/system/Exception.h"
#include "platform/system/MemoryLimit.h"
#include "platform/system/ProcessMemory.h"
#include "platform/system/StandardStreams.h"
#include "platform/system/TerminationCleanup.h"

namespace {

using tessaro::conversion::TBatchRequest;
using tessaro::conversion::TConversion;
using tessaro::conversion::TSourceType;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// More workers than this only cost memory and descriptors; no machine has that many cores.
constexpr std::uint64_t kMaxJobs = 4096;

const char kUsage[] =
    "Aufruf: tessaro-batch --to bmp|jpeg|pcx [--from bmp|jpeg] [--seed N] [--jobs N] "
    "[--update] [--progress|--no-progress] [--files-from LISTE [--null]] "
    "QUELLVERZEICHNIS ZIELVERZEICHNIS [NAME ...]\n";

// The version comes from the build, so the program and its package never disagree.
#ifndef TESSARO_VERSION
#error "TESSARO_VERSION must be defined by the build"
#endif

const char kHelp[] =
    "Aufruf: tessaro-batch --to bmp|jpeg|pcx [--from bmp|jpeg] [--seed N] [--jobs N]\n"
    "                      [--update] [--progress|--no-progress]\n"
    "                      [--files-from LISTE [--null]]\n"
    "                      QUELLVERZEICHNIS ZIELVERZEICHNIS [NAME ...]\n"
    "        tessaro-batch --help | --version\n"
    "Wandelt Bilder aus QUELLVERZEICHNIS um und schreibt sie nach ZIELVERZEICHNIS.\n"
    "\n"
    "  --to bmp|jpeg|pcx   Zielformat: BMP, JPEG (Qualität 90) oder PCX (schwarzweiß)\n"
    "  --from bmp|jpeg     Quelltyp; Vorgabe: jpeg bei --to bmp, sonst bmp\n"
    "  --seed N            Startwert des Rasters, damit PCX-Läufe gleich ausfallen\n"
    "  --jobs N            N Dateien zugleich; Vorgabe: so viele, wie der Prozess\n"
    "                      Prozessoren nutzen darf (CPU-Affinität, CPU-Quote seiner\n"
    "                      cgroup); 1 = nacheinander\n"
    "  --update            nur umwandeln, wo das Ziel fehlt oder älter als die\n"
    "                      Quelldatei ist (wie cp -u); so vervollständigt ein\n"
    "                      zweiter Lauf einen abgebrochenen\n"
    "  --progress          den Fortschritt zeigen, auch wenn die\n"
    "                      Standardfehlerausgabe kein Terminal ist\n"
    "  --no-progress       keinen Fortschritt zeigen (ohne beide: nur auf einem\n"
    "                      Terminal)\n"
    "  --files-from LISTE  die NAMEn aus der Datei LISTE lesen, einen je Zeile;\n"
    "                      - liest sie von der Standardeingabe\n"
    "  --null              in LISTE endet jeder NAME mit einem Nullbyte statt mit\n"
    "                      einem Zeilenende\n"
    "  --help              diese Hilfe zeigen\n"
    "  --version           die Version zeigen\n"
    "\n"
    "Ohne NAME und ohne LISTE werden alle Dateien des Quelltyps (*.bmp oder *.jpg)\n"
    "umgewandelt. Ein NAME ist ein Eintrag von QUELLVERZEICHNIS: nicht leer, nicht\n"
    "\".\" oder \"..\", ohne \"/\" und höchstens 255 Bytes lang; das gilt für jeden\n"
    "NAME in LISTE, auch für eine leere Zeile. Eine leere LISTE wandelt nichts um.\n"
    "Zielname: der Name ohne seine letzten drei Zeichen plus bmp, jpg oder pcx.\n"
    "Vorhandene Ziele werden ersetzt (mit --update nur ältere).\n"
    "Eine Meldung, die die gescheiterte Datei nicht nennt, bekommt die Zeile\n"
    "\"Datei: NAME\"; Steuerzeichen und Bytes, die kein UTF-8 sind, zeigt sie\n"
    "maskiert wie ls. Eine geschlossene Pipe beendet nur die Ausgabe, nicht den Lauf.\n"
    "TESSARO_MEMORY_LIMIT_MIB: die Speichergrenze in Mebibyte.\n"
    "Exit-Status: 0 alles umgewandelt, 1 eine Datei ist gescheitert (auch wenn der\n"
    "Speicher nicht reicht), 2 falscher Aufruf.\n";

const char kVersion[] = "tessaro-batch " TESSARO_VERSION "\n";

// --help and --version stand alone; with anything beside them the call is a usage error.
std::optional<const char*> InformationFor(int argc, char** argv) {
    if (argc != 2)
        return std::nullopt;
    const std::string_view arg = argv[1];
    if (arg == "--help")
        return kHelp;
    if (arg == "--version")
        return kVersion;
    return std::nullopt;
}

std::optional<TConversion> ParseConversion(std::string_view text) {
    if (text == "bmp")
        return TConversion::ToBmp;
    if (text == "jpeg")
        return TConversion::ToJpeg;
    if (text == "pcx")
        return TConversion::ToPcx;
    return std::nullopt;
}

std::optional<TSourceType> ParseSourceType(std::string_view text) {
    if (text == "bmp")
        return TSourceType::Bitmaps;
    if (text == "jpeg")
        return TSourceType::Jpeg;
    return std::nullopt;
}

// A number as digits alone: no sign, no space, no prefix, not empty, and within 64 bits, so
// that " -1" is refused rather than taken as 2^64 - 1. It serves --seed and --jobs alike.
std::optional<std::uint64_t> ParseDigits(std::string_view text) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const char* const first = text.data();
    const char* const last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc{} || end != last)
        return std::nullopt;
    return value;
}

// Files converted side by side: a whole number from 1 to kMaxJobs.
std::optional<unsigned> ParseJobs(std::string_view text) {
    const std::optional<std::uint64_t> value = ParseDigits(text);
    if (!value || *value == 0 || *value > kMaxJobs)
        return std::nullopt;
    return static_cast<unsigned>(*value);
}

// The window disables the button for the format the sources already have.
TSourceType DefaultSourceFor(TConversion conversion) {
    return conversion == TConversion::ToBmp ? TSourceType::Jpeg : TSourceType::Bitmaps;
}

bool ConvertsIntoOwnFormat(TConversion conversion, TSourceType source) {
    return (conversion == TConversion::ToBmp && source == TSourceType::Bitmaps) ||
           (conversion == TConversion::ToJpeg && source == TSourceType::Jpeg);
}

// What the command line asks for, checked but with no file touched yet.
struct TCommandLine {
    TConversion conversion = TConversion::ToJpeg;
    TSourceType sourceType = TSourceType::Bitmaps;
    std::optional<std::uint64_t> ditherSeed;
    unsigned jobs = 0;
    std::filesystem::path sourceDirectory;
    std::filesystem::path targetDirectory;
    // The NAMEs given as arguments.
    tessaro::TNames names;
    // The list of --files-from, which stands in for the arguments' NAMEs.
    std::optional<std::filesystem::path> nameList;
    bool nullSeparated = false;
    bool update = false;
    // --progress or --no-progress; without either, a terminal on standard error decides.
    std::optional<bool> progress;
};

// The options without a value; each may be given once.
struct TFlags {
    bool null = false;
    bool update = false;
    bool progress = false;
    bool noProgress = false;

    // Takes `arg` when it is a flag not given before.
    bool Take(std::string_view arg) {
        for (auto [name, flag] :
             {std::pair{"--null", &null}, std::pair{"--update", &update},
              std::pair{"--progress", &progress}, std::pair{"--no-progress", &noProgress}}) {
            if (arg == name && !*flag)
                return *flag = true;
        }
        return false;
    }
};

// The options come first, each at most once; nullopt on a usage error.
std::optional<TCommandLine> ParseArguments(int argc, char** argv) {
    TCommandLine line;
    std::optional<TConversion> conversion;
    std::optional<TSourceType> source;
    TFlags flags;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.substr(0, 2) != "--")
            break;
        if (flags.Take(arg))
            continue;
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string_view value = argv[++i];
        if (arg == "--to" && !conversion) {
            conversion = ParseConversion(value);
            if (!conversion)
                return std::nullopt;
        } else if (arg == "--from" && !source) {
            source = ParseSourceType(value);
            if (!source)
                return std::nullopt;
        } else if (arg == "--seed" && !line.ditherSeed) {
            line.ditherSeed = ParseDigits(value);
            if (!line.ditherSeed)
                return std::nullopt;
        } else if (arg == "--jobs" && line.jobs == 0) {
            const std::optional<unsigned> jobs = ParseJobs(value);
            if (!jobs)
                return std::nullopt;
            line.jobs = *jobs;
        } else if (arg == "--files-from" && !line.nameList && !value.empty()) {
            line.nameList = std::filesystem::path(std::string(value));
        } else {
            return std::nullopt;
        }
    }
    if (!conversion || argc - i < 2)
        return std::nullopt;
    line.conversion = *conversion;
    line.sourceType = source.value_or(DefaultSourceFor(*conversion));
    if (ConvertsIntoOwnFormat(line.conversion, line.sourceType))
        return std::nullopt;
    // An empty folder argument would silently mean the root ("" plus "/"), not a folder the
    // caller named.
    const std::string_view sourceDirectory = argv[i++];
    const std::string_view targetDirectory = argv[i++];
    if (sourceDirectory.empty() || targetDirectory.empty())
        return std::nullopt;
    line.sourceDirectory = std::string(sourceDirectory);
    line.targetDirectory = std::string(targetDirectory);
    // A list and NAMEs together would leave open which of them counts; --null means nothing
    // without a list.
    if (line.nameList ? i < argc : flags.null)
        return std::nullopt;
    // Both ways at once would leave open which one counts.
    if (flags.progress && flags.noProgress)
        return std::nullopt;
    line.nullSeparated = flags.null;
    line.update = flags.update;
    if (flags.progress || flags.noProgress)
        line.progress = flags.progress;
    for (; i < argc; ++i) {
        if (!tessaro::cli::IsPlainEntry(argv[i]))
            return std::nullopt;
        line.names.Append(argv[i]);
    }
    return line;
}

// The one place where the chosen names become the batch run's request.
TBatchRequest RequestFor(const TCommandLine& line, tessaro::TNames names) {
    TBatchRequest request;
    request.conversion = line.conversion;
    request.sourceType = line.sourceType;
    request.ditherSeed = line.ditherSeed;
    request.jobs = line.jobs;
    request.sourceDirectory = line.sourceDirectory;
    request.targetDirectory = line.targetDirectory;
    request.names = std::move(names);
    request.update = line.update;
    return request;
}

// A failure as the error box words it, then, where its message names no file but a file of the
// batch failed, a second line naming that file, so that "Stream-Write-Fehler." in a run of
// thousands says which one it was. Names are escaped, so none of them steers the terminal.
int ReportFailure(const tessaro::TFailureText& failure, std::optional<std::string_view> file) {
    std::cerr << tessaro::ErrorBoxText(failure.message) << '\n';
    if (file && !failure.namesFile)
        std::cerr << "Datei: " << tessaro::EscapedName(*file) << '\n';
    return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything opens a file: closed standard descriptors on /dev/null, no SIGPIPE.
    tessaro::GuardStandardStreams();
    if (!tessaro::HasRoomToStart()) {
        tessaro::WriteNoRoomToStart();
        return kExitFailure;
    }
    // A run ended by SIGTERM, SIGINT or SIGHUP leaves no hidden file in the target folder.
    tessaro::InstallTerminationCleanup();
    if (const auto information = InformationFor(argc, argv)) {
        std::cout << *information;
        return std::cout.flush() ? 0 : kExitFailure;
    }
    tessaro::ConfigureAllocator();
    // A limit the run cannot keep is refused before any file, like a bad argument.
    const std::optional<std::uint64_t> memoryLimit = tessaro::MemoryLimitFromEnvironment();
    if (!memoryLimit) {
        std::cerr << tessaro::MemoryLimitUsage() << '\n';
        return kExitUsage;
    }
    tessaro::TProcessMemory memory(*memoryLimit);
    std::optional<TCommandLine> line = ParseArguments(argc, argv);
    if (!line) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    // A list is checked as it is read, and whole before the first file is converted, so a bad
    // name in it is a usage error like a bad argument, not a failure halfway through the batch.
    tessaro::cli::TNameList listed;
    if (line->nameList) {
        if (const auto failure = tessaro::RunFunnelledForTerminal([&] {
                listed = tessaro::cli::ReadNameList(
                    *line->nameList, line->nullSeparated ? '\0' : '\n', memory.Limit());
            }))
            return ReportFailure(*failure, std::nullopt);
        if (listed.improper) {
            std::cerr << kUsage << "Ungültiger NAME: Eintrag " << *listed.improper
                      << " der LISTE.\n";
            return kExitUsage;
        }
        line->names = std::move(listed.names);
    }
    // The request outlives the run, so that a failure can still name its file.
    TBatchRequest request;
    // The files done so far, in list order: the first one not done is the one that failed. A
    // failure after the last one (the target folder's sync) is no file's.
    std::atomic<std::size_t> done{0};
    bool batchStarted = false;
    const auto failure = tessaro::RunFunnelledForTerminal([&] {
        tessaro::TNames names = std::move(line->names);
        // Without NAMEs and without a list: what the window's file list would show. An empty
        // list is a choice of no files, not a call without names.
        if (names.Empty() && !line->nameList)
            names = tessaro::ListMatchingNames(line->sourceDirectory,
                                               tessaro::conversion::PatternOf(line->sourceType));
        request = RequestFor(*line, std::move(names));
        request.memory = &memory;
        // Scripts and pipes get no progress unless they ask for it. The line is erased as it
        // goes, before a failure's message is written, so the message stands on a line of its
        // own.
        std::optional<tessaro::cli::TProgressLine> progress;
        if (line->progress.value_or(::isatty(STDERR_FILENO) == 1))
            progress.emplace(STDERR_FILENO, request.names);
        request.finished = [&progress, &done](std::size_t index) {
            done.store(index + 1, std::memory_order_relaxed);
            if (progress)
                progress->Finished(index);
        };
        batchStarted = true;
        tessaro::conversion::RunBatch(request);
    });
    if (failure) {
        const std::size_t failed = done.load(std::memory_order_relaxed);
        return ReportFailure(*failure, batchStarted && failed < request.names.Size()
                                           ? std::optional(request.names[failed])
                                           : std::nullopt);
    }
    return 0;
}
