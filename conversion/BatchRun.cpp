#include "conversion/BatchRun.h"

#include "conversion/Conversions.h"
#include "platform/system/Exception.h"

namespace tessaro::conversion {
namespace {

bool IsUtf8Continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void ConvertOne(const TBatchRequest& request, const std::filesystem::path& source,
                const std::filesystem::path& target) {
    switch (request.conversion) {
        case TConversion::ToBmp:
            ConvertToBmp(source, target).Commit();
            return;
        case TConversion::ToJpeg:
            ConvertToJpeg(source, target).Commit();
            return;
        case TConversion::ToPcx:
            ConvertToPcx(source, target, request.sourceType, request.ditherSeed);
            return;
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
    for (const TFileEntry& entry : request.entries) {
        if (!entry.selected)
            continue;
        const std::filesystem::path source = sourceDirectory + entry.name.string();
        const std::filesystem::path target =
            targetDirectory + TargetName(entry.name, extension).string();
        ConvertOne(request, source, target);
    }
}

}  // namespace tessaro::conversion
