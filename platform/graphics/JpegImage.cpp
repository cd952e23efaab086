#include "platform/graphics/JpegImage.h"

#include <atomic>

#include "platform/graphics/JpegCodec.h"
#include "platform/system/FileStream.h"
#include "platform/system/TargetFile.h"

namespace tessaro {
namespace {

std::atomic<TJPEGPixelFormat> defaultPixelFormat{TJPEGPixelFormat::jf24Bit};

constexpr int kReducedColors = 236;
// JERR_ARITH_NOTIMPL in the classic numbering: arithmetic-coded files are not decoded.
constexpr int kArithmeticCodingNumber = 1;

// A decompressor reading kept bytes from memory, destroyed on every path.
struct Decompressor {
    explicit Decompressor(const std::vector<std::uint8_t>& data) {
        cinfo.err = jpeg::InitErrorManager(errors);
        jpeg::CodecStep(errors, [this] { jpeg_create_decompress(&cinfo); });
        // Memory beyond what one bitmap may take ends decoding with a codec error.
        cinfo.mem->max_memory_to_use = static_cast<long>(MaxBitmapBytes());
        jpeg::InitMemorySource(&cinfo, source, data.data(), data.size());
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    void ReadHeader() {
        jpeg::CodecStep(errors, [this] { jpeg_read_header(&cinfo, TRUE); });
    }

    jpeg::ErrorManager errors{};
    jpeg_decompress_struct cinfo{};
    jpeg::MemorySource source{};
};

// A compressor writing into memory, destroyed on every path.
struct Compressor {
    Compressor() {
        cinfo.err = jpeg::InitErrorManager(errors);
        jpeg::CodecStep(errors, [this] { jpeg_create_compress(&cinfo); });
        destination.Attach(&cinfo);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg::ErrorManager errors{};
    jpeg_compress_struct cinfo{};
    jpeg::MemoryDestination destination;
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

TJPEGPixelFormat DefaultJPEGPixelFormat() { return defaultPixelFormat.load(); }
void SetDefaultJPEGPixelFormat(TJPEGPixelFormat format) { defaultPixelFormat.store(format); }

TJPEGImage::TJPEGImage() { settings_.pixelFormat = DefaultJPEGPixelFormat(); }

void TJPEGImage::LoadFromFile(const std::filesystem::path& path) {
    TFileStream stream(path);
    std::vector<std::uint8_t> bytes(stream.Size());
    stream.ReadBuffer(bytes.data(), bytes.size());
    LoadFromBytes(std::move(bytes));
}

void TJPEGImage::LoadFromBytes(std::vector<std::uint8_t> bytes) {
    data_ = std::move(bytes);
    bitmap_.reset();
    width_ = height_ = 0;
    grayscale_ = multipleScans_ = false;
    if (!data_.empty()) ReadHeader();
}

void TJPEGImage::ReadHeader() {
    Decompressor decompressor(data_);
    decompressor.ReadHeader();
    const jpeg_decompress_struct& cinfo = decompressor.cinfo;
    width_ = static_cast<int>(cinfo.image_width);
    height_ = static_cast<int>(cinfo.image_height);
    grayscale_ = cinfo.num_components == 1;
    multipleScans_ = jpeg_has_multiple_scans(&decompressor.cinfo);
}

std::shared_ptr<const TBitmap> TJPEGImage::Bitmap() {
    if (!bitmap_) bitmap_ = std::make_shared<const TBitmap>(Decode());
    return bitmap_;
}

TBitmap TJPEGImage::Decode() const {
    Decompressor decompressor(data_);
    jpeg_decompress_struct& cinfo = decompressor.cinfo;
    decompressor.ReadHeader();
    if (cinfo.arith_code) throw EJPEG(kArithmeticCodingNumber);

    cinfo.scale_num = cinfo.scale_denom = 1;
    cinfo.do_block_smoothing = settings_.smoothing;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    const bool fourComponents = HasFourComponents(cinfo);
    const bool reduceColors = !fourComponents && (settings_.pixelFormat == TJPEGPixelFormat::jf8Bit ||
                                                  cinfo.num_components == 1);
    if (fourComponents) {
        cinfo.out_color_space = JCS_CMYK;
    } else if (reduceColors) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kReducedColors;
        cinfo.dither_mode = JDITHER_FS;
    } else {
        // The same values as the codec's RGB output, in the order bitmap rows store them.
        cinfo.out_color_space = JCS_EXT_BGR;
    }

    // The bitmap is made before the codec allocates, so an oversized picture fails early.
    TBitmap bitmap(cinfo.image_width, cinfo.image_height,
                   reduceColors ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    std::vector<JSAMPROW> rows(bitmap.Height());
    for (int y = 0; y < bitmap.Height(); ++y) rows[y] = bitmap.ScanLine(y);
    std::vector<JSAMPLE> cmykRow(fourComponents ? 4 * std::size_t{cinfo.image_width} : 0);

    jpeg::CodecStep(decompressor.errors, [&] { jpeg_start_decompress(&cinfo); });
    if (fourComponents) {
        JSAMPROW cmyk = cmykRow.data();
        while (cinfo.output_scanline < cinfo.output_height) {
            const JDIMENSION y = cinfo.output_scanline;
            JDIMENSION got = 0;
            jpeg::CodecStep(decompressor.errors, [&] { got = jpeg_read_scanlines(&cinfo, &cmyk, 1); });
            if (got == 0) break;
            CmykRowToBgr(cmyk, rows[y], cinfo.output_width);
        }
    } else {
        jpeg::CodecStep(decompressor.errors, [&] {
            while (cinfo.output_scanline < cinfo.output_height) {
                const JDIMENSION y = cinfo.output_scanline;
                if (jpeg_read_scanlines(&cinfo, rows.data() + y, cinfo.output_height - y) == 0) break;
            }
        });
    }
    if (reduceColors) bitmap.SetPalette(ColorMapOf(cinfo));
    jpeg::CodecStep(decompressor.errors, [&] { jpeg_finish_decompress(&cinfo); });
    return bitmap;
}

void TJPEGImage::Assign(std::shared_ptr<const TBitmap> bitmap) {
    bitmap_ = std::move(bitmap);
    data_.clear();
    width_ = bitmap_ ? bitmap_->Width() : 0;
    height_ = bitmap_ ? bitmap_->Height() : 0;
    grayscale_ = settings_.grayscale;
    multipleScans_ = settings_.progressiveEncoding;
}

void TJPEGImage::Compress() {
    data_.clear();
    if (!bitmap_ || bitmap_->Empty()) return;
    const TBitmap& bitmap = *bitmap_;

    Compressor compressor;
    jpeg_compress_struct& cinfo = compressor.cinfo;
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
    cinfo.input_components = 3;
    // Rows go to the codec as bitmaps store them, blue first; the codec reads the same red,
    // green and blue values from them as from RGB rows, so the file is the same.
    cinfo.in_color_space = JCS_EXT_BGR;
    const int quality = settings_.compressionQuality;
    jpeg::CodecStep(compressor.errors, [&] {
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
    });

    if (bitmap.PixelFormat() == TPixelFormat::pf24bit) {
        std::vector<JSAMPROW> rows(bitmap.Height());
        for (int y = 0; y < bitmap.Height(); ++y) rows[y] = const_cast<JSAMPROW>(bitmap.ScanLine(y));
        jpeg::CodecStep(compressor.errors, [&] {
            while (cinfo.next_scanline < cinfo.image_height)
                jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline,
                                     cinfo.image_height - cinfo.next_scanline);
        });
    } else {
        // Other formats are converted one row at a time instead of through a whole copy.
        std::vector<JSAMPLE> row(3 * std::size_t{cinfo.image_width});
        JSAMPROW rowPointer = row.data();
        for (int y = 0; y < bitmap.Height(); ++y) {
            bitmap.ConvertRowTo24Bit(y, row.data());
            jpeg::CodecStep(compressor.errors, [&] { jpeg_write_scanlines(&cinfo, &rowPointer, 1); });
        }
    }
    jpeg::CodecStep(compressor.errors, [&] { jpeg_finish_compress(&cinfo); });
    const std::uint8_t* bytes = compressor.destination.Data();
    data_.assign(bytes, bytes + compressor.destination.Size());
}

void TJPEGImage::SaveToFile(const std::filesystem::path& path) {
    TTargetFile target(path);
    if (data_.empty()) Compress();
    target.WriteBuffer(data_.data(), data_.size());
    target.Commit();
}

}  // namespace tessaro
