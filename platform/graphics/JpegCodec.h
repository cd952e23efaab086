#pragma once

// The glue between libjpeg and the JPEG picture: the error manager that turns codec errors
// into EJPEG, and the memory source and destination managers. Internal to the graphics room.
//
// libjpeg reports an error by calling error_exit, which must not return. Ours jumps back with
// longjmp into RunCodecStep, a small C-style function, so the jump never crosses a C++ frame
// with a destructor; CodecStep turns the result into an exception afterwards.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

#include "platform/graphics/JpegErrorNumbers.h"
#include "platform/system/Exception.h"

namespace tessaro::jpeg {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// Installs our error handling: every error jumps back, warnings and traces are ignored.
jpeg_error_mgr* InitErrorManager(ErrorManager& errors);

// Runs `step(context)`; returns -1 when it finished, else the codec's message code.
int RunCodecStep(ErrorManager& errors, void (*step)(void*), void* context) noexcept;

// Runs a step of codec calls; a codec error becomes EJPEG with the classic message number.
// The step must only call the codec and touch plain data: a jump out of it skips its frame.
template <class Step>
void CodecStep(ErrorManager& errors, Step&& step) {
    using StepType = std::remove_reference_t<Step>;
    const int code = RunCodecStep(
        errors, [](void* context) { (*static_cast<StepType*>(context))(); }, &step);
    if (code >= 0)
        throw EJPEG(ClassicJpegMessageNumber(code));
}

// Feeds kept compressed bytes to the decompressor in blocks of 4096. When they end before the
// codec is done, an end-of-image marker is supplied, so a truncated file decodes as far as it
// goes; an empty input is the codec's "empty input file" error.
struct MemorySource {
    jpeg_source_mgr pub;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};
void InitMemorySource(j_decompress_ptr cinfo, MemorySource& source, const std::uint8_t* data,
                      std::size_t size);

// Collects the compressor's output in memory, handed out in blocks of 4096. The buffer belongs
// to this object and is released by its destructor, also after a codec error.
class MemoryDestination {
  public:
    MemoryDestination() = default;
    ~MemoryDestination();
    MemoryDestination(const MemoryDestination&) = delete;
    MemoryDestination& operator=(const MemoryDestination&) = delete;

    void Attach(j_compress_ptr cinfo);
    const std::uint8_t* Data() const { return buffer_; }
    std::size_t Size() const { return size_; }

  private:
    static void Init(j_compress_ptr cinfo);
    static boolean EmptyBuffer(j_compress_ptr cinfo);
    static void Term(j_compress_ptr cinfo);
    static MemoryDestination& Of(j_compress_ptr cinfo);
    // Makes room for one more block behind `size_`; a codec error when memory runs out.
    void Grow(j_compress_ptr cinfo);

    jpeg_destination_mgr pub_{};
    std::uint8_t* buffer_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;  // bytes completed before the current block
};

}  // namespace tessaro::jpeg
