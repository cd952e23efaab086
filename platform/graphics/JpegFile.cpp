#include "platform/graphics/JpegFile.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/graphics/JpegCodec.h"
#include "platform/system/Exception.h"
#include "platform/system/FileStream.h"

// jerror.h lists its messages by the library version jpeglib.h (through JpegCodec.h) gives.
#include <jerror.h>

namespace tessaro {
namespace {

constexpr int kReducedColors = 236;

// Memory beyond `bytes` ends the codec's work with a codec error. The codec reads 0 as no limit
// at all, so at least one byte is left to it.
void LimitCodecPool(jpeg_memory_mgr* pool, std::uint64_t bytes) {
    pool->max_memory_to_use = static_cast<long>(std::max<std::uint64_t>(bytes, 1));
}

// A decompressor reading an open file, destroyed on every path.
struct TDecompressor {
    TDecompressor(TFileStream& file, const TConversionMemory& memory) {
        cinfo.err = jpeg::InitErrorManager(errors);
        try {
            jpeg::CodecStep(errors, [this] { jpeg_create_decompress(&cinfo); });
        } catch (...) {
            // A half-made decompressor may already hold memory.
            jpeg_destroy_decompress(&cinfo);
            throw;
        }
        LimitPool(memory.Remaining());
        jpeg::InstallScanLimit(&cinfo, scanLimit);
        jpeg::InitFileSource(&cinfo, source, file);
    }
    ~TDecompressor() { jpeg_destroy_decompress(&cinfo); }
    TDecompressor(const TDecompressor&) = delete;
    TDecompressor& operator=(const TDecompressor&) = delete;

    void LimitPool(std::uint64_t bytes) { LimitCodecPool(cinfo.mem, bytes); }

    jpeg::TErrorManager errors;
    jpeg_decompress_struct cinfo{};
    jpeg::TScanLimit scanLimit{};
    jpeg::TBlockSource source;
};

// A compressor writing through a fixed buffer into a target, destroyed on every path.
struct TCompressor {
    TCompressor(TLateTarget& target, const TConversionMemory& memory) {
        cinfo.err = jpeg::InitErrorManager(errors);
        try {
            jpeg::CodecStep(errors, [this] { jpeg_create_compress(&cinfo); });
        } catch (...) {
            jpeg_destroy_compress(&cinfo);
            throw;
        }
        LimitCodecPool(cinfo.mem, memory.Remaining());
        jpeg::InitFileDestination(&cinfo, destination, target);
    }
    ~TCompressor() { jpeg_destroy_compress(&cinfo); }
    TCompressor(const TCompressor&) = delete;
    TCompressor& operator=(const TCompressor&) = delete;

    jpeg::TErrorManager errors;
    jpeg_compress_struct cinfo{};
    jpeg::TFileDestination destination;
};

bool HasFourComponents(const jpeg_decompress_struct& cinfo) {
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// The codec delivers CMYK as Adobe writes it, inverted: each value is 255 minus the ink. With
// inverted inks the colour is ink-free paper times the remaining light.
void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, unsigned width) {
    for (unsigned x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3];
        bgr[0] = static_cast<std::uint8_t>((cmyk[2] * k + 127) / 255);
        bgr[1] = static_cast<std::uint8_t>((cmyk[1] * k + 127) / 255);
        bgr[2] = static_cast<std::uint8_t>((cmyk[0] * k + 127) / 255);
    }
}

std::vector<TRGBQuad> ColorMapOf(const jpeg_decompress_struct& cinfo) {
    std::vector<TRGBQuad> palette(static_cast<std::size_t>(cinfo.actual_number_of_colors));
    const bool gray = cinfo.out_color_components == 1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const JSAMPLE red = cinfo.colormap[0][i];
        const JSAMPLE green = gray ? red : cinfo.colormap[1][i];
        const JSAMPLE blue = gray ? red : cinfo.colormap[2][i];
        palette[i] = {blue, green, red, 0};
    }
    return palette;
}

}  // namespace

struct TJpegRowReader::TState {
    TState(const std::filesystem::path& path, TConversionMemory& conversionMemory)
        : file(path),
          memory(conversionMemory),
          decompressorCharge(conversionMemory, sizeof(TDecompressor)) {}

    void Open(TJPEGPixelFormat pixelFormat) {
        decompressor = std::make_unique<TDecompressor>(file, memory);
        jpeg_decompress_struct& cinfo = decompressor->cinfo;
        jpeg::CodecStep(decompressor->errors, [&cinfo] { jpeg_read_header(&cinfo, TRUE); });
        // Arithmetic-coded files are not decoded, though this codec could.
        if (cinfo.arith_code)
            throw EJPEG(ClassicJpegMessageNumber(JERR_ARITH_NOTIMPL));
        grayscale = cinfo.num_components == 1;

        cinfo.scale_num = cinfo.scale_denom = 1;
        cinfo.do_block_smoothing = TRUE;
        cinfo.dct_method = JDCT_ISLOW;
        cinfo.do_fancy_upsampling = TRUE;
        fourComponents = HasFourComponents(cinfo);
        const bool reduceColors =
            !fourComponents && (pixelFormat == TJPEGPixelFormat::jf8Bit || grayscale);
        if (fourComponents) {
            cinfo.out_color_space = JCS_CMYK;
        } else if (reduceColors) {
            // For a colour file the codec's two-pass selection keeps the whole picture in its
            // own pool, held to the memory limit, and hands the rows out only in its final pass;
            // the rows still stream from there.
            cinfo.quantize_colors = TRUE;
            cinfo.desired_number_of_colors = kReducedColors;
            cinfo.dither_mode = JDITHER_FS;
        } else {
            // The same values as the codec's RGB output, in the order bitmap rows store them.
            cinfo.out_color_space = JCS_EXT_BGR;
        }
        format = reduceColors ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
        width = static_cast<int>(cinfo.image_width);
        height = static_cast<int>(cinfo.image_height);
        // A bomb fails here, before the codec allocates anything for the picture; what the
        // decode will hold (a multi-scan file's coefficients among it) is charged from now on.
        decodeMemory = jpeg::ChargeDecode(&cinfo, reduceColors ? 1 : 3, file.Size(), memory);
    }

    // Allocates the band and starts the codec, whose pool gets what the memory has left once
    // every stage of the conversion holds its own buffers.
    void Start() {
        if (started)
            return;
        started = true;
        const std::size_t rowBytes = RowBytes(width, format);
        const std::size_t codecRowBytes = fourComponents ? 4 * std::size_t(width) : rowBytes;
        band = ChargedMemory(memory, std::uint64_t{codecRowBytes} * kBandRows);
        if (fourComponents)
            converted = ChargedMemory(memory, rowBytes);
        jpeg_decompress_struct& cinfo = decompressor->cinfo;
        decompressor->LimitPool(decodeMemory.Bytes() + memory.Remaining());
        jpeg::CodecStep(decompressor->errors, [&cinfo] { jpeg_start_decompress(&cinfo); });
        if (format == TPixelFormat::pf8bit)
            palette = ColorMapOf(cinfo);
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = band.Data() + codecRowBytes * i;
    }

    // The next band of rows; the codec finishes the file with the last one, so a damaged end
    // fails before the last rows are handed on.
    void ReadBand() {
        jpeg_decompress_struct& cinfo = decompressor->cinfo;
        const auto count = static_cast<JDIMENSION>(
            std::min<int>(kBandRows, height - static_cast<int>(cinfo.output_scanline)));
        JDIMENSION got = 0;
        jpeg::CodecStep(decompressor->errors,
                        [&] { got = jpeg_read_scanlines(&cinfo, rows.data(), count); });
        bandRows = static_cast<int>(got);
        bandNext = 0;
        if (got == 0 || cinfo.output_scanline >= cinfo.output_height) {
            finished = true;
            jpeg::CodecStep(decompressor->errors, [&cinfo] { jpeg_finish_decompress(&cinfo); });
        }
    }

    const std::uint8_t* NextRow() {
        // A consumer that asks for more rows than the picture has misreads the protocol.
        if (handedOut >= height)
            throw std::logic_error("TJpegRowReader: row past the last one");
        Start();
        if (bandNext == bandRows && !finished)
            ReadBand();
        // The codec gives every row of the picture: its source never suspends, and a truncated
        // file ends in the marker the source supplies, after which the codec fills in the rest.
        if (bandNext == bandRows)
            throw std::logic_error("TJpegRowReader: the codec ended before the last row");
        const std::uint8_t* row = rows[static_cast<std::size_t>(bandNext++)];
        ++handedOut;
        if (!fourComponents)
            return row;
        CmykRowToBgr(row, converted.Data(), static_cast<unsigned>(width));
        return converted.Data();
    }

    TFileStream file;
    TConversionMemory& memory;
    // On the heap and charged: the decompressor carries its block buffer.
    TMemoryCharge decompressorCharge;
    std::unique_ptr<TDecompressor> decompressor;
    // What ChargeDecode counted for the codec's own buffers of this picture.
    TMemoryCharge decodeMemory;
    int width = 0;
    int height = 0;
    TPixelFormat format = TPixelFormat::pf24bit;
    bool grayscale = false;
    bool fourComponents = false;
    bool started = false;
    std::vector<TRGBQuad> palette;
    TPixelMemory band;
    TPixelMemory converted;
    std::array<JSAMPROW, kBandRows> rows{};
    int bandRows = 0;
    int bandNext = 0;
    int handedOut = 0;
    bool finished = false;
};

TJpegRowReader::TJpegRowReader(const std::filesystem::path& path, TConversionMemory& memory,
                               TJPEGPixelFormat pixelFormat)
    : state_(std::make_unique<TState>(path, memory)) {
    state_->Open(pixelFormat);
}

TJpegRowReader::~TJpegRowReader() = default;

int TJpegRowReader::Width() const {
    return state_->width;
}
int TJpegRowReader::Height() const {
    return state_->height;
}
TPixelFormat TJpegRowReader::Format() const {
    return state_->format;
}

const std::vector<TRGBQuad>& TJpegRowReader::Palette() {
    state_->Start();
    return state_->palette;
}

const std::uint8_t* TJpegRowReader::NextRow() {
    return state_->NextRow();
}

TTargetFile WriteJpeg(TRowSource& source, const std::filesystem::path& path,
                      TConversionMemory& memory, const TTargetPolicy& policy) {
    RequireFormat(source, {TPixelFormat::pf24bit}, "WriteJpeg");
    TLateTarget target(path, policy);
    if (source.Empty())
        return target.Finish();
    // On the heap and charged: the compressor carries its 64 KiB output buffer.
    const TMemoryCharge charge(memory, sizeof(TCompressor));
    const auto compressor = std::make_unique<TCompressor>(target, memory);
    jpeg_compress_struct& cinfo = compressor->cinfo;
    cinfo.image_width = static_cast<JDIMENSION>(source.Width());
    cinfo.image_height = static_cast<JDIMENSION>(source.Height());
    cinfo.input_components = 3;
    // Rows go to the codec as bitmaps store them, blue first; the codec reads the same red,
    // green and blue values from them as from RGB rows, so the file is the same.
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg::CodecStep(compressor->errors, [&cinfo] {
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, kJpegQuality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
    });
    for (int y = 0; y < source.Height(); ++y) {
        // Read outside the codec step: the source may raise.
        auto* row = const_cast<JSAMPROW>(source.NextRow());
        jpeg::CodecStep(compressor->errors, [&] { jpeg_write_scanlines(&cinfo, &row, 1); });
    }
    jpeg::CodecStep(compressor->errors, [&cinfo] { jpeg_finish_compress(&cinfo); });
    return target.Finish();
}

}  // namespace tessaro
