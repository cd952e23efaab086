#include "platform/graphics/JpegCodec.h"

#include <jerror.h>

#include <cstdlib>
#include <cstring>

namespace tessaro::jpeg {
namespace {

constexpr std::size_t kBlockSize = 4096;
const JOCTET kFakeEndOfImage[2] = {0xFF, JPEG_EOI};

void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void IgnoreMessage(j_common_ptr, int) {}
void IgnoreOutput(j_common_ptr) {}

void SourceInit(j_decompress_ptr) {}
void SourceTerm(j_decompress_ptr) {}

boolean SourceFill(j_decompress_ptr cinfo) {
    auto& source = *reinterpret_cast<MemorySource*>(cinfo->src);
    if (source.offset >= source.size) {
        if (source.size == 0)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source.pub.next_input_byte = kFakeEndOfImage;
        source.pub.bytes_in_buffer = sizeof kFakeEndOfImage;
        return TRUE;
    }
    const std::size_t block = std::min(kBlockSize, source.size - source.offset);
    source.pub.next_input_byte = source.data + source.offset;
    source.pub.bytes_in_buffer = block;
    source.offset += block;
    return TRUE;
}

void SourceSkip(j_decompress_ptr cinfo, long count) {
    auto& pub = *cinfo->src;
    while (count > 0) {
        if (static_cast<std::size_t>(count) <= pub.bytes_in_buffer) {
            pub.next_input_byte += count;
            pub.bytes_in_buffer -= static_cast<std::size_t>(count);
            return;
        }
        count -= static_cast<long>(pub.bytes_in_buffer);
        pub.bytes_in_buffer = 0;
        SourceFill(cinfo);
    }
}

}  // namespace

jpeg_error_mgr* InitErrorManager(ErrorManager& errors) {
    jpeg_std_error(&errors.pub);
    errors.pub.error_exit = ErrorExit;
    errors.pub.emit_message = IgnoreMessage;
    errors.pub.output_message = IgnoreOutput;
    return &errors.pub;
}

int RunCodecStep(ErrorManager& errors, void (*step)(void*), void* context) noexcept {
    if (setjmp(errors.jump) != 0)
        return errors.pub.msg_code;
    step(context);
    return -1;
}

void InitMemorySource(j_decompress_ptr cinfo, MemorySource& source, const std::uint8_t* data,
                      std::size_t size) {
    source.pub.init_source = SourceInit;
    source.pub.fill_input_buffer = SourceFill;
    source.pub.skip_input_data = SourceSkip;
    source.pub.resync_to_restart = jpeg_resync_to_restart;
    source.pub.term_source = SourceTerm;
    source.pub.next_input_byte = nullptr;
    source.pub.bytes_in_buffer = 0;
    source.data = data;
    source.size = size;
    source.offset = 0;
    cinfo->src = &source.pub;
}

MemoryDestination::~MemoryDestination() {
    std::free(buffer_);
}

void MemoryDestination::Attach(j_compress_ptr cinfo) {
    pub_.init_destination = Init;
    pub_.empty_output_buffer = EmptyBuffer;
    pub_.term_destination = Term;
    cinfo->dest = &pub_;
    // The destination manager is the first member, so the codec's pointer leads back here.
    static_assert(std::is_standard_layout_v<jpeg_destination_mgr>);
}

MemoryDestination& MemoryDestination::Of(j_compress_ptr cinfo) {
    return *reinterpret_cast<MemoryDestination*>(reinterpret_cast<char*>(cinfo->dest) -
                                                 offsetof(MemoryDestination, pub_));
}

void MemoryDestination::Grow(j_compress_ptr cinfo) {
    if (size_ + kBlockSize > capacity_) {
        // The buffer doubles, so collecting n bytes copies them a constant number of times.
        const std::size_t capacity = std::max(2 * capacity_, size_ + kBlockSize);
        auto* grown = static_cast<std::uint8_t*>(std::realloc(buffer_, capacity));
        if (!grown)
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        buffer_ = grown;
        capacity_ = capacity;
    }
    pub_.next_output_byte = buffer_ + size_;
    pub_.free_in_buffer = kBlockSize;
}

void MemoryDestination::Init(j_compress_ptr cinfo) {
    MemoryDestination& self = Of(cinfo);
    self.size_ = 0;
    self.Grow(cinfo);
}

boolean MemoryDestination::EmptyBuffer(j_compress_ptr cinfo) {
    MemoryDestination& self = Of(cinfo);
    self.size_ += kBlockSize;
    self.Grow(cinfo);
    return TRUE;
}

void MemoryDestination::Term(j_compress_ptr cinfo) {
    MemoryDestination& self = Of(cinfo);
    self.size_ += kBlockSize - self.pub_.free_in_buffer;
}

}  // namespace tessaro::jpeg
