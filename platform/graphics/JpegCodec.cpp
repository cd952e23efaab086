#include "platform/graphics/JpegCodec.h"

#include <jerror.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/graphics/RowSource.h"
#include "platform/system/FileStream.h"

namespace tessaro::jpeg {
namespace {

// The codec hands each callback its own structure; ours begin with it, so the cast back to the
// whole manager is valid.
static_assert(std::is_standard_layout_v<ErrorManager> && offsetof(ErrorManager, pub) == 0);
static_assert(std::is_standard_layout_v<ScanLimit> && offsetof(ScanLimit, pub) == 0);
static_assert(std::is_standard_layout_v<BlockSource> && offsetof(BlockSource, pub) == 0);
static_assert(std::is_standard_layout_v<FileDestination> && offsetof(FileDestination, pub) == 0);

const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

ErrorManager& ErrorsOf(j_common_ptr cinfo) {
    return *reinterpret_cast<ErrorManager*>(cinfo->err);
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

void ScanLimitMonitor(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor)
        return;
    const auto* decompressor = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (decompressor->input_scan_number > kMaxScans)
        ERREXIT1(cinfo, JERR_IMAGE_TOO_BIG, kMaxScans);
}

BlockSource& SourceOf(j_decompress_ptr cinfo) {
    return *reinterpret_cast<BlockSource*>(cinfo->src);
}

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

// The next block: up to 4096 bytes read from the file. None at the end.
std::size_t NextBlock(BlockSource& source) {
    source.file->Seek(source.offset);
    const std::size_t got = source.file->Read(source.block, BlockSource::kBlockSize);
    source.pub.next_input_byte = source.block;
    return got;
}

boolean SourceFill(j_decompress_ptr cinfo) {
    BlockSource& source = SourceOf(cinfo);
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
    BlockSource& source = SourceOf(cinfo);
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

void InitBlockSource(j_decompress_ptr cinfo, BlockSource& source) {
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

FileDestination& DestinationOf(j_compress_ptr cinfo) {
    return *reinterpret_cast<FileDestination*>(cinfo->dest);
}

void WriteOut(j_compress_ptr cinfo, std::size_t count) {
    FileDestination& destination = DestinationOf(cinfo);
    // The target holds its own errors back until the source is read through.
    destination.target->Write(destination.buffer, count);
    destination.pub.next_output_byte = destination.buffer;
    destination.pub.free_in_buffer = FileDestination::kBufferSize;
}

void DestinationInit(j_compress_ptr cinfo) {
    FileDestination& destination = DestinationOf(cinfo);
    destination.pub.next_output_byte = destination.buffer;
    destination.pub.free_in_buffer = FileDestination::kBufferSize;
}

// The codec calls this with the buffer full, whatever free_in_buffer says.
boolean DestinationEmpty(j_compress_ptr cinfo) {
    WriteOut(cinfo, FileDestination::kBufferSize);
    return TRUE;
}

void DestinationTerm(j_compress_ptr cinfo) {
    WriteOut(cinfo, FileDestination::kBufferSize - DestinationOf(cinfo).pub.free_in_buffer);
}

}  // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& errors) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.emit_message = IgnoreMessage;
    errors.pub.output_message = IgnoreOutput;
    errors.pending = nullptr;
    return &errors.pub;
}

int RunCodecStep(ErrorManager& errors, void (*step)(void*), void* context) noexcept {
    if (setjmp(errors.jump) != 0)
        return errors.pub.msg_code;
    step(context);
    return -1;
}

void ThrowCodecError(ErrorManager& errors, int code) {
    if (errors.pending)
        std::rethrow_exception(std::exchange(errors.pending, nullptr));
    throw EJPEG(ClassicJpegMessageNumber(code));
}

void InstallScanLimit(j_decompress_ptr cinfo, ScanLimit& limit) {
    limit.pub.progress_monitor = ScanLimitMonitor;
    limit.pub.pass_counter = limit.pub.pass_limit = 0;
    limit.pub.completed_passes = limit.pub.total_passes = 0;
    cinfo->progress = &limit.pub;
}

void InitFileSource(j_decompress_ptr cinfo, BlockSource& source, TFileStream& file) {
    InitBlockSource(cinfo, source);
    source.file = &file;
}

void InitFileDestination(j_compress_ptr cinfo, FileDestination& destination, TLateTarget& target) {
    destination.pub.init_destination = DestinationInit;
    destination.pub.empty_output_buffer = DestinationEmpty;
    destination.pub.term_destination = DestinationTerm;
    destination.target = &target;
    cinfo->dest = &destination.pub;
}

}  // namespace tessaro::jpeg
