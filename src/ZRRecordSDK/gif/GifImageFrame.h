#pragma once
// One frame of an animated GIF: where its pixels come from, its colour table, its place on
// the screen and how long it shows.
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <memory>

namespace platform {
class Image;
}
class GifColorTable;

// Pixels of a frame: x from the left, y from the top.
class GifImageFramePixelSource {
 public:
  virtual ~GifImageFramePixelSource() = default;
  virtual unsigned int pixelsWide() const = 0;
  virtual unsigned int pixelsHigh() const = 0;
  // Fills red, green, blue and alpha, each 0 to 255 (not premultiplied).
  virtual void getPixel(unsigned int* pixel, unsigned int atX, unsigned int y) const = 0;
  virtual bool hasTransparency() const = 0;
  // Row y as 8-bit red, green, blue, alpha (not premultiplied), or null when the source keeps
  // no such rows in memory.
  virtual const uchar* rgbaScanLine(unsigned int y) const {
    (void)y;
    return nullptr;
  }
};

// A pixel source over an image's pixels, at their pixel size.
class GifNSImagePixelSource : public GifImageFramePixelSource {
 public:
  // Null when the image has no pixels.
  static std::shared_ptr<GifNSImagePixelSource> initWithImage(const platform::Image& image);
  static std::shared_ptr<GifNSImagePixelSource> initWithCGImage(const QImage& image);

  unsigned int pixelsWide() const override { return unsigned(bitmapRep_.width()); }
  unsigned int pixelsHigh() const override { return unsigned(bitmapRep_.height()); }
  // Pixels outside the image read as transparent black.
  void getPixel(unsigned int* pixel, unsigned int atX, unsigned int y) const override;
  bool hasTransparency() const override { return hasAlpha_; }
  const uchar* rgbaScanLine(unsigned int y) const override {
    return y < pixelsHigh() ? bits_ + qsizetype(y) * bytesPerLine_ : nullptr;
  }
  // The pixels, as 8-bit red, green, blue, alpha.
  const QImage& bitmapRep() const { return bitmapRep_; }

 private:
  explicit GifNSImagePixelSource(const QImage& image);

  QImage bitmapRep_;
  bool hasAlpha_;
  const uchar* bits_;
  qsizetype bytesPerLine_;
};

class GifImageFrame {
 public:
  GifImageFrame(std::shared_ptr<GifImageFramePixelSource> pixelSource, std::shared_ptr<GifColorTable> colorTable,
                double delayTime);
  GifImageFrame(std::shared_ptr<GifImageFramePixelSource> pixelSource, double delayTime);

  const std::shared_ptr<GifImageFramePixelSource>& pixelSource() const { return pixelSource_; }
  const std::shared_ptr<GifColorTable>& localColorTable() const { return localColorTable_; }
  void setLocalColorTable(std::shared_ptr<GifColorTable> table) { localColorTable_ = std::move(table); }
  uint16_t offsetX() const { return offsetX_; }
  void setOffsetX(uint16_t x) { offsetX_ = x; }
  uint16_t offsetY() const { return offsetY_; }
  void setOffsetY(uint16_t y) { offsetY_ = y; }
  // Seconds.
  double delayTime() const { return delayTime_; }
  void setDelayTime(double seconds) { delayTime_ = seconds; }

  // One table index per pixel, rows from the top. With a transparent first entry, pixels of
  // a source with transparency whose alpha is 31 or less get the transparent index.
  QByteArray encodeImageUsingColorTable(GifColorTable& table) const;

 private:
  std::shared_ptr<GifImageFramePixelSource> pixelSource_;
  std::shared_ptr<GifColorTable> localColorTable_;
  uint16_t offsetX_ = 0;
  uint16_t offsetY_ = 0;
  double delayTime_ = 0;
};
