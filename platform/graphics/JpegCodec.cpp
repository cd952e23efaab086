#include "platform/graphics/JpegCodec.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/graphics/Pixels.h"
#include "platform/graphics/RowSource.h"
#include "platform/system/CheckedSize.h"
#include "platform/system/FileStream.h"
#include "platform/system/TargetFile.h"

namespace tessaro::jpeg {
namespace {

// The codec hands each callback its own structure; ours begin with it, so the cast back to the
// whole manager is valid.
static_assert(std::is_standard_layout_v<TErrorManager> && offsetof(TErrorManager, pub) == 0);
static_assert(std::is_standard_layout_v<TScanLimit> && offsetof(TScanLimit, pub) == 0);
static_assert(std::is_standard_layout_v<TBlockSource> && offsetof(TBlockSource, pub) == 0);
static_assert(std::is_standard_layout_v<TFileDestination> && offsetof(TFileDestination, pub) == 0);

const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

// The part of the codec's working memory that does not grow with the picture: tables, the
// entropy decoder's state, a few MCUs.
constexpr std::uint64_t kRowAllowanceFixed = std::uint64_t{1} << 20;

TErrorManager& ErrorsOf(j_common_ptr cinfo) {
    return *reinterpret_cast<TErrorManager*>(cinfo->err);
}

void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(ErrorsOf(cinfo).jump, 1);
}
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

// Runs `work`; an exception it raises is kept for CodecStep and ends the codec step with `code`.
// The jump leaves only after the handler has ended, so the exception's bookkeeping stays intact.
template <class Work>
void KeepingExceptions(j_common_ptr cinfo, int code, Work&& work) {
    bool failed = false;
    try {
        work();
    } catch (...) {
        ErrorsOf(cinfo).pending = std::current_exception();
        failed = true;
    }
    if (failed)
        ERREXIT(cinfo, code);
}

TCheckedU64 RoundedUp(unsigned value, int unit) {
    return TCheckedU64(value).RoundedUpTo(static_cast<std::uint64_t>(std::max(unit, 1)));
}

// The blocks a component's coefficients take, as the codec lays them out: whole MCUs.
TCheckedU64 BlocksOf(const jpeg_component_info& component) {
    return RoundedUp(component.width_in_blocks, component.h_samp_factor) *
           RoundedUp(component.height_in_blocks, component.v_samp_factor);
}

// The blocks the current scan visits.
TCheckedU64 BlocksOfScan(const jpeg_decompress_struct& cinfo) {
    TCheckedU64 blocks = 0;
    for (int i = 0; i < cinfo.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (const jpeg_component_info* component = cinfo.cur_comp_info[i])
            blocks += BlocksOf(*component);
    return blocks;
}

void ScanLimitMonitor(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor)
        return;
    auto* decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto& limit = *reinterpret_cast<TScanLimit*>(cinfo->progress);
    const int scan = decompressor->input_scan_number;
    if (scan > kMaxScans)
        ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, kMaxScans);
    if (scan <= limit.scansCounted)
        return;
    // The monitor runs before every step of input, so it sees each scan as it starts, before
    // the scan's blocks are visited.
    const TCheckedU64 visited =
        TCheckedU64(limit.blocksVisited) +
        BlocksOfScan(*decompressor) * static_cast<std::uint64_t>(scan - limit.scansCounted);
    if (!visited.AtMost(kMaxScanBlocks))
        ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, kMaxScans);
    limit.blocksVisited = visited.Saturated();
    limit.scansCounted = scan;
}

TBlockSource& SourceOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<TBlockSource*>(cinfo->src);
}

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

// The next block: up to kBlockSize bytes read from the file. None at the end.
std::size_t NextBlock(TBlockSource& source) {
    source.file->Seek(source.offset);
    const std::size_t got = source.file->Read(source.block, TBlockSource::kBlockSize);
    source.pub.next_input_byte = source.block;
    return got;
}

boolean SourceFill(j_decompress_ptr cinfo) {
    TBlockSource& source = SourceOf(cinfo);
    std::size_t got = 0;
    KeepingExceptions(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_READ,
                      [&] { got = NextBlock(source); });
    if (got == 0) {
        if (!source.anyData)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source.pub.next_input_byte = kFakeEndOfImage;
        source.pub.bytes_in_buffer = sizeof kFakeEndOfImage;
        return TRUE;
    }
    source.pub.bytes_in_buffer = got;
    source.offset += got;
    source.anyData = true;
    return TRUE;
}

// Skipped bytes beyond the current block are passed over without reading them.
void SourceSkip(j_decompress_ptr cinfo, long count) {
    if (count <= 0)
        return;
    TBlockSource& source = SourceOf(cinfo);
    auto& pub = source.pub;
    const auto wanted = static_cast<std::size_t>(count);
    if (wanted <= pub.bytes_in_buffer) {
        pub.next_input_byte += wanted;
        pub.bytes_in_buffer -= wanted;
        return;
    }
    source.offset += wanted - pub.bytes_in_buffer;
    pub.bytes_in_buffer = 0;
    SourceFill(cinfo);
}

void InitBlockSource(j_decompress_ptr cinfo, TBlockSource& source) {
    source.pub.init_source = SourceInit;
    source.pub.fill_input_buffer = SourceFill;
    source.pub.skip_input_data = SourceSkip;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = SourceTerm;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.offset = 0;
    source.anyData = false;
    cinfo->src = &source.pub;
}

TFileDestination& DestinationOf(j_compress_ptr cinfo) {
    return *reinterpret_cast<TFileDestination*>(cinfo->dest);
}

void WriteOut(j_compress_ptr cinfo, std::size_t count) {
    TFileDestination& destination = DestinationOf(cinfo);
    // The target holds its own errors back until the source is read through.
    destination.target->Write(destination.buffer, count);
    destination.pub.next_output_byte = destination.buffer;
    destination.pub.free_in_buffer = TFileDestination::kBufferSize;
}

void DestinationInit(j_compress_ptr cinfo) {
    TFileDestination& destination = DestinationOf(cinfo);
    destination.pub.next_output_byte = destination.buffer;
    destination.pub.free_in_buffer = TFileDestination::kBufferSize;
}

// The codec calls this with the buffer full, whatever free_in_buffer says.
boolean DestinationEmpty(j_compress_ptr cinfo) {
    WriteOut(cinfo, TFileDestination::kBufferSize);
    return TRUE;
}

void DestinationTerm(j_compress_ptr cinfo) {
    WriteOut(cinfo, TFileDestination::kBufferSize - DestinationOf(cinfo).pub.free_in_buffer);
}

}  // namespace

jpeg_error_mgr* InitErrorManager(TErrorManager& errors) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.emit_message = IgnoreMessage;
    errors.pub.output_message = IgnoreOutput;
    errors.pending = nullptr;
    return &errors.pub;
}

int RunCodecStep(TErrorManager& errors, void (*step)(void*), void* context) noexcept {
    if (setjmp(errors.jump) != 0)
        return errors.pub.msg_code;
    step(context);
    return -1;
}

void ThrowCodecError(TErrorManager& errors, int code) {
    if (errors.pending)
        std::rethrow_exception(std::exchange(errors.pending, nullptr));
    throw EJPEG(ClassicJpegMessageNumber(code));
}

void InstallScanLimit(j_decompress_ptr cinfo, TScanLimit& limit) {
    limit.pub.progress_monitor = ScanLimitMonitor;
    limit.pub.pass_counter = limit.pub.pass_limit = 0;
    limit.pub.completed_passes = limit.pub.total_passes = 0;
    limit.scansCounted = 0;
    limit.blocksVisited = 0;
    cinfo->progress = &limit.pub;
}

std::uint64_t WholeBuffersOfDecode(j_decompress_ptr cinfo) {
    TCheckedU64 bytes = 0;
    if (jpeg_has_multiple_scans(cinfo)) {
        for (int i = 0; i < cinfo->num_components; ++i)
            bytes += BlocksOf(cinfo->comp_info[i]) * sizeof(JBLOCK);
    }
    // The two-pass colour selection keeps the whole picture after colour conversion.
    if (cinfo->quantize_colors && cinfo->two_pass_quantize && cinfo->num_components >= 3)
        bytes += TCheckedU64(cinfo->image_width) *
                 RoundedUp(cinfo->image_height, cinfo->max_v_samp_factor) * 3;
    return bytes.Saturated();
}

TMemoryCharge ChargeDecode(j_decompress_ptr cinfo, unsigned outputBytesPerPixel,
                           std::uint64_t fileSize, TConversionMemory& memory) {
    const std::uint64_t wholeBuffers = WholeBuffersOfDecode(cinfo);
    const TCheckedU64 held =
        TCheckedU64(cinfo->image_width) * cinfo->image_height * outputBytesPerPixel + wholeBuffers;
    CheckPlausibleDecodeSize(held.Saturated(), fileSize);
    // Beside its whole buffers the codec keeps a few bands of rows for its sample buffers,
    // upsampling and colour conversion: at most about 64 rows of every component.
    const TCheckedU64 rows = TCheckedU64(kRowAllowanceFixed) +
                             RoundedUp(cinfo->image_width, 16) * 64 *
                                 static_cast<std::uint64_t>(std::max(cinfo->num_components, 1));
    return TMemoryCharge(memory, (TCheckedU64(wholeBuffers) + rows).Saturated());
}

void InitFileSource(j_decompress_ptr cinfo, TBlockSource& source, TFileStream& file) {
    InitBlockSource(cinfo, source);
    source.file = &file;
}

void InitFileDestination(j_compress_ptr cinfo, TFileDestination& destination, TLateTarget& target) {
    destination.pub.init_destination = DestinationInit;
    destination.pub.empty_output_buffer = DestinationEmpty;
    destination.pub.term_destination = DestinationTerm;
    destination.target = &target;
    cinfo->dest = &destination.pub;
}

}  // namespace tessaro::jpeg
