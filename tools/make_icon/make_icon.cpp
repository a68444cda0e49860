// Writes the program's icon as a Windows .ico file: a 256 x 256 image in PNG
// form (32-bit with alpha) and 32 x 32 and 16 x 16 images with 256-colour
// palettes and a transparency mask, all drawn by the program's own draw_icon.
// The Windows build runs it on the build machine and compiles the file into
// the executable. With --png it writes the icon at one size as a PNG file
// instead, for the Linux desktop's icon theme.
// Usage: make_icon <output.ico> | make_icon --png <size> <output.png>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/icon_image.h"

namespace {

using bytes = std::vector<unsigned char>;

void put16(bytes& out, unsigned value)
{
    out.push_back(value & 0xff);
    out.push_back((value >> 8) & 0xff);
}

void put32(bytes& out, std::uint32_t value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

void put32_big_endian(bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back((value >> shift) & 0xff);
}

std::uint32_t crc32(const unsigned char* data, size_t length)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < length; ++i)
        c = table[(c ^ data[i]) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::uint32_t adler32(const bytes& data)
{
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void put_png_chunk(bytes& png, const char* type, const bytes& data)
{
    put32_big_endian(png, static_cast<std::uint32_t>(data.size()));
    size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32_big_endian(png, crc32(&png[start], png.size() - start));
}

// A zlib stream of stored (uncompressed) deflate blocks: valid for every
// decoder and small enough in code to need no library.
bytes zlib_stored(const bytes& data)
{
    bytes out = {0x78, 0x01};
    const size_t block = 65535;
    size_t position = 0;
    do {
        size_t length = std::min(block, data.size() - position);
        bool last = position + length == data.size();
        out.push_back(last ? 1 : 0);
        put16(out, static_cast<unsigned>(length));
        put16(out, static_cast<unsigned>(~length & 0xffff));
        out.insert(out.end(), data.begin() + position, data.begin() + position + length);
        position += length;
    } while (position < data.size());
    put32_big_endian(out, adler32(data));
    return out;
}

bytes png_image(const bytes& rgba, int size)
{
    bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bytes header;
    put32_big_endian(header, size);
    put32_big_endian(header, size);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits per channel, RGBA
    put_png_chunk(png, "IHDR", header);

    bytes rows;
    const size_t stride = static_cast<size_t>(size) * 4;
    for (int y = 0; y < size; ++y) {
        rows.push_back(0);  // no filter
        rows.insert(rows.end(), rgba.begin() + y * stride, rgba.begin() + (y + 1) * stride);
    }
    put_png_chunk(png, "IDAT", zlib_stored(rows));
    put_png_chunk(png, "IEND", {});
    return png;
}

struct colour {
    int c[3];
};

// Median cut: the box of colours with the widest spread is halved at the
// median of that channel until there are `count` boxes; each box gives its
// mean as a palette entry.
std::vector<colour> median_cut(std::vector<colour> colours, size_t count)
{
    struct box {
        size_t begin, end;
        int channel, spread;
    };
    auto measure = [&](box& b) {
        b.spread = -1;
        for (int ch = 0; ch < 3; ++ch) {
            int lo = 255, hi = 0;
            for (size_t i = b.begin; i < b.end; ++i) {
                lo = std::min(lo, colours[i].c[ch]);
                hi = std::max(hi, colours[i].c[ch]);
            }
            if (hi - lo > b.spread) {
                b.spread = hi - lo;
                b.channel = ch;
            }
        }
    };
    std::vector<box> boxes;
    if (!colours.empty()) {
        boxes.push_back({0, colours.size(), 0, 0});
        measure(boxes[0]);
    }
    while (boxes.size() < count) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const box& a, const box& b) {
            return a.spread < b.spread;
        });
        if (widest->spread <= 0)
            break;
        box& b = *widest;
        int ch = b.channel;
        std::sort(colours.begin() + b.begin, colours.begin() + b.end,
                  [ch](const colour& x, const colour& y) { return x.c[ch] < y.c[ch]; });
        size_t middle = b.begin + (b.end - b.begin) / 2;
        box upper = {middle, b.end, 0, 0};
        b.end = middle;
        measure(b);
        measure(upper);
        boxes.push_back(upper);
    }
    std::vector<colour> palette;
    for (const box& b : boxes) {
        long sum[3] = {0, 0, 0};
        for (size_t i = b.begin; i < b.end; ++i)
            for (int ch = 0; ch < 3; ++ch)
                sum[ch] += colours[i].c[ch];
        long n = static_cast<long>(b.end - b.begin);
        palette.push_back({{int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)}});
    }
    return palette;
}

// The palette entry closest to `pixel`, from entry `first` on.
int nearest(const std::vector<colour>& palette, size_t first, const unsigned char* pixel)
{
    int best = static_cast<int>(first);
    long best_distance = -1;
    for (size_t i = first; i < palette.size(); ++i) {
        long d = 0;
        for (int ch = 0; ch < 3; ++ch) {
            long diff = palette[i].c[ch] - pixel[ch];
            d += diff * diff;
        }
        if (best_distance < 0 || d < best_distance) {
            best_distance = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// A device-independent bitmap as icons store it: the header with twice the
// height (colour rows, then mask rows), 256 palette entries, the 8-bit colour
// rows and the 1-bit mask rows, both bottom row first. Pixels less than half
// covered are transparent: mask bit set, colour black.
bytes palette_image(const bytes& rgba, int size)
{
    std::vector<colour> opaque;
    for (size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] >= 128)
            opaque.push_back({{rgba[i], rgba[i + 1], rgba[i + 2]}});
    }
    // Entry 0 stays black for the transparent pixels.
    std::vector<colour> palette = median_cut(opaque, 255);
    palette.insert(palette.begin(), colour{{0, 0, 0}});

    const int colour_stride = (size + 3) / 4 * 4;
    const int mask_stride = (size + 31) / 32 * 4;
    bytes out;
    put32(out, 40);
    put32(out, size);
    put32(out, size * 2);
    put16(out, 1);  // planes
    put16(out, 8);  // bits per pixel
    put32(out, 0);  // no compression
    put32(out, (colour_stride + mask_stride) * size);
    put32(out, 0);
    put32(out, 0);
    put32(out, 256);  // colours used
    put32(out, 0);
    for (int i = 0; i < 256; ++i) {
        colour c = i < static_cast<int>(palette.size()) ? palette[i] : colour{{0, 0, 0}};
        out.insert(out.end(), {static_cast<unsigned char>(c.c[2]), static_cast<unsigned char>(c.c[1]),
                               static_cast<unsigned char>(c.c[0]), 0});
    }
    bytes mask;
    for (int y = size - 1; y >= 0; --y) {
        bytes colour_row(colour_stride, 0), mask_row(mask_stride, 0);
        for (int x = 0; x < size; ++x) {
            const unsigned char* pixel = &rgba[(static_cast<size_t>(y) * size + x) * 4];
            if (pixel[3] >= 128)
                colour_row[x] = static_cast<unsigned char>(nearest(palette, 1, pixel));
            else
                mask_row[x / 8] |= 0x80 >> (x % 8);
        }
        out.insert(out.end(), colour_row.begin(), colour_row.end());
        mask.insert(mask.end(), mask_row.begin(), mask_row.end());
    }
    out.insert(out.end(), mask.begin(), mask.end());
    return out;
}

struct icon_image {
    int size, bits;
    bytes data;
};

bytes icon_file(const std::vector<icon_image>& images)
{
    bytes out;
    put16(out, 0);
    put16(out, 1);  // an icon, not a cursor
    put16(out, static_cast<unsigned>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const icon_image& image : images) {
        out.push_back(image.size >= 256 ? 0 : image.size);  // 0 stands for 256
        out.push_back(image.size >= 256 ? 0 : image.size);
        out.push_back(0);  // palette size: 0 for 256 colours or none
        out.push_back(0);
        put16(out, 1);  // planes
        put16(out, image.bits);
        put32(out, static_cast<std::uint32_t>(image.data.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(image.data.size());
    }
    for (const icon_image& image : images)
        out.insert(out.end(), image.data.begin(), image.data.end());
    return out;
}

bool write_file(const char* path, const bytes& file)
{
    std::FILE* out = std::fopen(path, "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::perror(path);
        return false;
    }
    return true;
}

// The icon at one size as a PNG file, for the desktop's icon theme.
int write_png(const char* size_text, const char* path)
{
    int size = std::atoi(size_text);
    if (size < 1 || size > 1024) {
        std::fprintf(stderr, "make_icon: the size is 1 to 1024 pixels, not '%s'\n", size_text);
        return 2;
    }
    return write_file(path, png_image(draw_icon(size), size)) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--png")
        return write_png(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.ico>\n       %s --png <size> <output.png>\n", argv[0], argv[0]);
        return 2;
    }
    bytes file = icon_file({
        {256, 32, png_image(draw_icon(256), 256)},
        {32, 8, palette_image(draw_icon(32), 32)},
        {16, 8, palette_image(draw_icon(16), 16)},
    });
    return write_file(argv[1], file) ? 0 : 1;
}
