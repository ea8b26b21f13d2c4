// GIF through giflib: the first frame, drawn onto a transparent canvas of the logical screen's size.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "vitrine/thumbs/decoders.hpp"

namespace vitrine::thumbs {

namespace {

// The read position of one decode. It stays within bytes, since read_memory advances it by no more
// than what is left; the subtraction there depends on that.
struct MemoryInput {
    std::span<const uint8_t> bytes;
    size_t at = 0;
};

// At the end of the data it returns fewer bytes than wanted, which giflib turns into a read error.
int read_memory(GifFileType* gif, GifByteType* out, int wanted) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    size_t n = std::min(size_t(std::max(wanted, 0)), input->bytes.size() - input->at);
    std::memcpy(out, input->bytes.data() + input->at, n);
    input->at += n;
    return int(n);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

std::string gif_error_text(int code) {
    const char* text = GifErrorString(code);
    return std::string("damaged GIF: ") + (text ? text : "unknown error");
}

}  // namespace

// Walks the file's records up to the first image, draws that one and returns, so later frames are
// not read. An error part way through discards the rows already drawn.
Decoded decode_gif(std::span<const uint8_t> bytes) {
    // Declared before gif so that it outlives it: giflib keeps the pointer and reads through it.
    MemoryInput input{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, read_memory, &error));
    if (!gif) return std::unexpected(gif_error_text(error));
    uint32_t width = uint32_t(std::max(gif->SWidth, 0)), height = uint32_t(std::max(gif->SHeight, 0));
    if (auto fits = check_budget(width, height); !fits) return std::unexpected(fits.error());

    // -1 equals no colour index, so without a transparent colour nothing is skipped on that
    // account.
    int transparent = -1;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::unexpected(gif_error_text(gif->Error));
        if (record == TERMINATE_RECORD_TYPE) return std::unexpected("damaged GIF: no frame");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR)
                return std::unexpected(gif_error_text(gif->Error));
            // The graphic control block before the first frame names its transparent colour.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4 && (block[1] & 1)) transparent = block[4];
            // An extension's remaining blocks have to be read up to the null one, or the next
            // record type would be taken from the middle of its data.
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                    return std::unexpected(gif_error_text(gif->Error));
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::unexpected(gif_error_text(gif->Error));
        const GifImageDesc& frame = gif->Image;
        // The frame's own colour table takes precedence over the screen's.
        const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
        if (!colours) return std::unexpected("damaged GIF: no colour table");
        // draw_row writes without checks of its own, so the whole frame has to lie inside the
        // canvas. The sums are made in 64 bits so that they cannot overflow.
        if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0 ||
            uint64_t(frame.Left) + uint64_t(frame.Width) > width ||
            uint64_t(frame.Top) + uint64_t(frame.Height) > height)
            return std::unexpected("damaged GIF: frame outside the screen");

        // Zero-filled, so whatever the frame does not cover stays transparent.
        Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
        std::vector<GifPixelType> line(size_t(frame.Width));
        auto draw_row = [&](int y) {
            uint8_t* out = picture.rgba.data() + (size_t(frame.Top + y) * width + size_t(frame.Left)) * 4;
            for (int x = 0; x < frame.Width; ++x, out += 4) {
                int index = line[size_t(x)];
                // Pixels of the transparent colour, and indices beyond the colour table, leave the
                // canvas as it was.
                if (index == transparent || index >= colours->ColorCount) continue;
                const GifColorType& c = colours->Colors[index];
                out[0] = c.Red;
                out[1] = c.Green;
                out[2] = c.Blue;
                out[3] = 255;
            }
        };
        // Interlaced rows arrive in four passes. With 10 rows the order is 0, 8, then 4, then 2,
        // 6, then 1, 3, 5, 7, 9. A plain frame is a single pass with step 1.
        static constexpr int pass_start[] = {0, 4, 2, 1}, pass_step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < (frame.Interlace ? 4 : 1); ++pass) {
            int start = frame.Interlace ? pass_start[pass] : 0, step = frame.Interlace ? pass_step[pass] : 1;
            for (int y = start; y < frame.Height; y += step) {
                // giflib hands over lines in file order and does not undo the interlacing, so y
                // decides where each one goes.
                if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
                    return std::unexpected(gif_error_text(gif->Error));
                draw_row(y);
            }
        }
        return picture;
    }
}

}  // namespace vitrine::thumbs
