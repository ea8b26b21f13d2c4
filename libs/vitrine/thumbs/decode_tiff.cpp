// TIFF through libtiff's RGBA interface: the first page, whatever its photometric, sample layout and
// compression.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "vitrine/thumbs/decoders.hpp"

namespace vitrine::thumbs {

namespace {

// The state behind the callbacks below: libtiff passes it back as the handle, and keep_error gets
// it as its user pointer. The bytes stay the caller's, so closing and unmapping have nothing to
// release.
struct MemoryFile {
    std::span<const uint8_t> bytes;
    uint64_t at = 0;
    std::string error;  // libtiff's first complaint
};

tmsize_t read_proc(thandle_t handle, void* out, tmsize_t wanted) {
    auto* file = static_cast<MemoryFile*>(handle);
    // A seek may have left the position past the end; that reads as end of file, and the
    // subtraction below cannot wrap.
    if (wanted <= 0 || file->at >= file->bytes.size()) return 0;
    size_t n = std::min<uint64_t>(uint64_t(wanted), file->bytes.size() - file->at);
    std::memcpy(out, file->bytes.data() + file->at, n);
    file->at += n;
    return tmsize_t(n);
}
// The file is opened for reading only, so a write is refused.
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return -1; }
toff_t seek_proc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    // toff_t is unsigned, so a negative offset arrives as a huge number and the wrapping sum still
    // comes out right: -8 from the end of 100 bytes gives 92.
    file->at = base + offset;
    return file->at;
}
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
// Lends libtiff the caller's bytes directly, which spares it copies through read_proc. The cast
// only fits the signature, as nothing is written in read mode.
int map_proc(thandle_t handle, void** base, toff_t* size) {
    auto* file = static_cast<MemoryFile*>(handle);
    *base = const_cast<uint8_t*>(file->bytes.data());
    *size = file->bytes.size();
    return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

int keep_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    auto* file = static_cast<MemoryFile*>(user);
    // Only the first message is kept, cut to fit the buffer, and it becomes the text of the
    // failure that decode_tiff returns.
    if (file->error.empty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, format, args);
        file->error = text;
    }
    return 1;  // handled: nothing reaches standard error
}
int drop_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

Decoded decode_tiff(std::span<const uint8_t> bytes) {
    // Declared first so that it is destroyed last: closing the TIFF may still call the procedures
    // above with it.
    MemoryFile file{bytes};
    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) return std::unexpected("cannot start the TIFF decoder");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), drop_warning, nullptr);
    // No single allocation may exceed the decoded picture the budget allows.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(MAX_PIXELS * 4));
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt("picture", "r", &file, read_proc, write_proc, seek_proc,
                                                            close_proc, size_proc, map_proc, unmap_proc,
                                                            options.get()));
    // Prefers libtiff's own message; the fallback serves when it reported none.
    auto failure = [&](const char* fallback) {
        return std::unexpected("damaged TIFF: " + (file.error.empty() ? std::string(fallback) : file.error));
    };
    if (!tif) return failure("cannot read the header");
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return failure("no picture size");
    // Checked before the raster is allocated. The raster and the picture exist side by side for a
    // while, at 8 bytes a pixel together.
    if (auto fits = check_budget(width, height); !fits) return std::unexpected(fits.error());
    char message[1024] = {};
    // Asks whether libtiff can convert this kind of image at all; if not, it writes the reason
    // into message.
    if (!TIFFRGBAImageOK(tif.get(), message)) return std::unexpected(std::string("damaged TIFF: ") + message);

    std::vector<uint32_t> raster(size_t(width) * height);
    // The orientation puts the top row first, where libtiff's default raster starts at the bottom.
    // The final 1 stops at the first error instead of going on with a partly read picture.
    if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1))
        return failure("cannot read the picture");
    Picture picture{width, height, std::vector<uint8_t>(raster.size() * 4)};
    for (size_t i = 0; i < raster.size(); ++i) {
        // Each pixel is one packed 32-bit value. Taking it apart with libtiff's macros gives R, G,
        // B, A on a machine of either byte order, which a plain memory copy would not.
        uint32_t abgr = raster[i];
        picture.rgba[i * 4] = uint8_t(TIFFGetR(abgr));
        picture.rgba[i * 4 + 1] = uint8_t(TIFFGetG(abgr));
        picture.rgba[i * 4 + 2] = uint8_t(TIFFGetB(abgr));
        picture.rgba[i * 4 + 3] = uint8_t(TIFFGetA(abgr));
    }
    // libtiff hands alpha premultiplied, unassociated alpha included.
    unpremultiply(picture.rgba);
    return picture;
}

}  // namespace vitrine::thumbs
