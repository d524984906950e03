#pragma once
// The hostile pictures of hostile-images/ (made by its make.py): each a few bytes to 64 KB
// (a few of fill bytes or zeros to a megabyte), declaring up to 65500 x 65500 pixels, and
// why the reader refuses it.
#include <QString>

#include "platform/graphics/ImageIO.h"

namespace kavro::testing {

struct HostileImage {
  const char* file;
  platform::imageio::ReadFailure failure;
};

inline constexpr HostileImage kHostileImages[] = {
    {"png-rgba-16384.png", platform::imageio::ReadFailure::Damaged},
    {"png-rgb-16384-64k.png", platform::imageio::ReadFailure::Damaged},
    {"png-palette-16384.png", platform::imageio::ReadFailure::Damaged},
    {"png-interlaced-16384.png", platform::imageio::ReadFailure::Damaged},
    {"png-gray1-65500.png", platform::imageio::ReadFailure::TooManyPixels},
    {"jpeg-baseline-16384.jpg", platform::imageio::ReadFailure::Damaged},
    {"jpeg-ycc-16384-64k.jpg", platform::imageio::ReadFailure::Damaged},
    {"jpeg-progressive-16384.jpg", platform::imageio::ReadFailure::TooManyPixels},  // its coefficients
    {"jpeg-arithmetic-16384.jpg", platform::imageio::ReadFailure::TooManyPixels},
    {"jpeg-baseline-65500.jpg", platform::imageio::ReadFailure::TooManyPixels},
    {"tiff-cut-16384.tif", platform::imageio::ReadFailure::Damaged},
    {"tiff-deflate-16384.tif", platform::imageio::ReadFailure::Damaged},
    {"tiff-packbits-16384.tif", platform::imageio::ReadFailure::Damaged},
    {"tiff-lzw-16384.tif", platform::imageio::ReadFailure::Damaged},
    {"tiff-fax-16384.tif", platform::imageio::ReadFailure::TooManyPixels},
    {"tiff-65500.tif", platform::imageio::ReadFailure::TooManyPixels},
    {"gif-16384.gif", platform::imageio::ReadFailure::Damaged},
    {"gif-16384-64k.gif", platform::imageio::ReadFailure::Damaged},
    {"gif-screen-16384-frame-1.gif", platform::imageio::ReadFailure::TooManyPixels},
    {"gif-65500.gif", platform::imageio::ReadFailure::TooManyPixels},
    {"bmp-rle8-16384.bmp", platform::imageio::ReadFailure::TooManyPixels},
    {"bmp-24-16384-64k.bmp", platform::imageio::ReadFailure::Damaged},
    {"bmp-65500.bmp", platform::imageio::ReadFailure::TooManyPixels},
    {"jp2-16384.jp2", platform::imageio::ReadFailure::TooManyPixels},
    {"j2k-16384.j2k", platform::imageio::ReadFailure::TooManyPixels},
    {"j2k-65500.j2k", platform::imageio::ReadFailure::TooManyPixels},
    // Data that holds less than it seems: strips that share their bytes, comments and tiny
    // code blocks, fill bytes.
    {"tiff-overlap-16384.tif", platform::imageio::ReadFailure::TooManyPixels},
    {"tiff-overlap-planar-16384.tif", platform::imageio::ReadFailure::TooManyPixels},
    {"tiff-overlap-none-16384.tif", platform::imageio::ReadFailure::TooManyPixels},
    {"j2k-comments-8000.j2k", platform::imageio::ReadFailure::TooManyPixels},
    {"j2k-cblk4-8000.j2k", platform::imageio::ReadFailure::TooManyPixels},
    {"j2k-cblk4-2400.j2k", platform::imageio::ReadFailure::TooManyPixels},
    {"jpeg-fill-16384.jpg", platform::imageio::ReadFailure::Damaged},
    // Whole pictures whose decoding takes more than a picture may: 16-bit samples.
    {"png16-rgb-16384x8192.png", platform::imageio::ReadFailure::TooManyPixels},
    {"gif-whole-16384.gif", platform::imageio::ReadFailure::TooManyPixels},  // whole and valid
    {"bigtiff.tif", platform::imageio::ReadFailure::Unsupported},
    {"webp-16382.webp", platform::imageio::ReadFailure::TooManyPixels},
    // Kinds only a general image loader takes.
    {"tga-16384.tga", platform::imageio::ReadFailure::NotAnImage},
    {"svg-65500.svg", platform::imageio::ReadFailure::NotAnImage},
};

inline QString hostileImagePath(const char* file) { return QStringLiteral(KAVRO_HOSTILE_IMAGES "/") + file; }

}  // namespace kavro::testing
