// tessaro-batch: the window's batch run for scripts and measurements.
//
//   tessaro-batch --to bmp|jpeg|pcx [--from bmp|jpeg] [--seed N] [--jobs N] SOURCE_DIR TARGET_DIR
//                 [NAME ...]
//   tessaro-batch --help | --version

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "conversion/BatchRun.h"
#include "platform/graphics/MemoryBudget.h"
#include "platform/system/DirectoryListing.h"
#include "platform/system/ErrorBoxText.h"
#include "platform/system/ErrorFunnel.h"

namespace {

using tessaro::conversion::TBatchRequest;
using tessaro::conversion::TConversion;
using tessaro::conversion::TSourceType;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Aufruf: tessaro-batch --to bmp|jpeg|pcx [--from bmp|jpeg] [--seed N] [--jobs N] "
    "QUELLVERZEICHNIS "
    "ZIELVERZEICHNIS [NAME ...]\n";

// The version comes from the build, so the program and its package never disagree.
#ifndef TESSARO_VERSION
#error "TESSARO_VERSION must be defined by the build"
#endif

const char kHelp[] =
    "Aufruf: tessaro-batch --to bmp|jpeg|pcx [--from bmp|jpeg] [--seed N] [--jobs N]\n"
    "                      QUELLVERZEICHNIS ZIELVERZEICHNIS [NAME ...]\n"
    "        tessaro-batch --help | --version\n"
    "Wandelt Bilder aus QUELLVERZEICHNIS um und schreibt sie nach ZIELVERZEICHNIS.\n"
    "\n"
    "  --to bmp|jpeg|pcx  Zielformat: BMP, JPEG (Qualität 90) oder PCX (schwarzweiß)\n"
    "  --from bmp|jpeg    Quelltyp; Vorgabe: jpeg bei --to bmp, sonst bmp\n"
    "  --seed N           Startwert des Rasters, damit PCX-Läufe gleich ausfallen\n"
    "  --jobs N           N Dateien zugleich (Vorgabe: alle Kerne; 1 = nacheinander)\n"
    "  --help             diese Hilfe zeigen\n"
    "  --version          die Version zeigen\n"
    "\n"
    "Ohne NAME werden alle Dateien des Quelltyps (*.bmp oder *.jpg) umgewandelt.\n"
    "Ein NAME ist ein Eintrag von QUELLVERZEICHNIS: nicht leer, nicht \".\" oder\n"
    "\"..\" und ohne \"/\". Zielname: der Name ohne seine letzten drei Zeichen\n"
    "plus bmp, jpg oder pcx. Vorhandene Ziele werden ersetzt.\n"
    "Exit-Status: 0 alles umgewandelt, 1 eine Datei ist gescheitert, 2 falscher\n"
    "Aufruf.\n";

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

std::optional<std::uint64_t> ParseSeed(const char* text) {
    if (!*text || *text == '-')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

// Files converted side by side: a whole number of at least 1.
std::optional<unsigned> ParseJobs(const char* text) {
    const std::optional<std::uint64_t> value = ParseSeed(text);
    if (!value || *value == 0 || *value > 4096)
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

// A NAME must be an entry of SOURCE_DIR itself, so that neither the source nor the target it
// gives can lie outside the two folders.
bool IsPlainEntry(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Fills the request from the arguments; false on a usage error.
bool ParseArguments(int argc, char** argv, TBatchRequest& request) {
    std::optional<TConversion> conversion;
    std::optional<TSourceType> source;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.substr(0, 2) != "--")
            break;
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (arg == "--to" && !conversion) {
            if (!(conversion = ParseConversion(value)))
                return false;
        } else if (arg == "--from" && !source) {
            if (!(source = ParseSourceType(value)))
                return false;
        } else if (arg == "--seed" && !request.ditherSeed) {
            if (!(request.ditherSeed = ParseSeed(value)))
                return false;
        } else if (arg == "--jobs" && request.jobs == 0) {
            const std::optional<unsigned> jobs = ParseJobs(value);
            if (!jobs)
                return false;
            request.jobs = *jobs;
        } else {
            return false;
        }
    }
    if (!conversion || argc - i < 2)
        return false;
    request.conversion = *conversion;
    request.sourceType = source.value_or(DefaultSourceFor(*conversion));
    if (ConvertsIntoOwnFormat(request.conversion, request.sourceType))
        return false;
    request.sourceDirectory = argv[i++];
    request.targetDirectory = argv[i++];
    for (; i < argc; ++i) {
        if (!IsPlainEntry(argv[i]))
            return false;
        request.entries.push_back({argv[i], true});
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto information = InformationFor(argc, argv)) {
        std::cout << *information;
        return std::cout.flush() ? 0 : kExitFailure;
    }
    tessaro::ConfigureProcessMemory();
    TBatchRequest request;
    if (!ParseArguments(argc, argv, request)) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const auto failure = tessaro::RunFunnelled([&request] {
        if (request.entries.empty()) {
            const auto pattern = tessaro::conversion::PatternOf(request.sourceType);
            for (auto& name : tessaro::ListMatchingFiles(request.sourceDirectory, pattern))
                request.entries.push_back({std::move(name), true});
        }
        tessaro::conversion::RunBatch(request);
    });
    if (failure) {
        std::cerr << tessaro::ErrorBoxText(*failure) << '\n';
        return kExitFailure;
    }
    return 0;
}
