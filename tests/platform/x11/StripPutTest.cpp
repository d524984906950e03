// An image put through the small strip segment, read back from the server.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "platform/x11/StripPut.h"
#include "support/ImageCompare.h"

using kavro::testing::differingPixels;

namespace {

struct Server {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  ~Server() { xcb_disconnect(c); }
};

// A pixmap's pixels, read with a plain GetImage (no shared memory): the judge.
QImage readBack(xcb_connection_t* c, xcb_pixmap_t pixmap, QSize size) {
  auto* reply = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, size.width(), size.height(), ~0u), nullptr);
  if (!reply) return {};
  QImage image(xcb_get_image_data(reply), size.width(), size.height(), size.width() * 4, QImage::Format_RGB32);
  QImage copy = image.copy();
  free(reply);
  return copy;
}

// Rows that differ from each other and from their neighbours, so a band put at the wrong
// height or a slot written before the server read it shows.
QImage pattern(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < size.width(); ++x) row[x] = qRgb((x * 7 + y) & 0xff, (y * 3) & 0xff, (x ^ y) & 0xff);
  }
  return image;
}

}  // namespace

TEST(StripPutTest, AnImageOfManyBandsLandsWhereAskedPixelForPixel) {
  Server x;
  ASSERT_FALSE(xcb_connection_has_error(x.c));
  ASSERT_EQ(x.screen->root_depth, 24);
  const QSize target(700, 1200);
  const xcb_pixmap_t pixmap = xcb_generate_id(x.c);
  xcb_create_pixmap(x.c, 24, pixmap, x.screen->root, target.width(), target.height());
  // Grey first: whatever the put leaves alone must stay grey.
  const xcb_gcontext_t gc = xcb_generate_id(x.c);
  const uint32_t grey = 0x808080;
  xcb_create_gc(x.c, gc, pixmap, XCB_GC_FOREGROUND, &grey);
  const xcb_rectangle_t all{0, 0, uint16_t(target.width()), uint16_t(target.height())};
  xcb_poly_fill_rectangle(x.c, pixmap, gc, 1, &all);

  // 2,560 bytes a row: a band of 1 MiB holds 409 rows, so 1,100 rows take three bands and
  // the first band's memory is written again once the server has read it.
  const QImage image = pattern(QSize(640, 1100));
  const QPoint at(30, 50);
  ASSERT_TRUE(platform::x11::putImageInStrips(x.c, pixmap, image, at));

  const QImage screen = readBack(x.c, pixmap, target);
  ASSERT_FALSE(screen.isNull());
  EXPECT_EQ(differingPixels(screen.copy(QRect(at, image.size())), image.convertToFormat(QImage::Format_RGB32)), 0);
  QImage outside = screen;
  QPainter(&outside).fillRect(QRect(at, image.size()), QColor(0x80, 0x80, 0x80));
  QImage greyAll(target, QImage::Format_RGB32);
  greyAll.fill(QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(differingPixels(outside, greyAll), 0) << "drawn outside the image's place";
  xcb_free_gc(x.c, gc);
  xcb_free_pixmap(x.c, pixmap);
}

TEST(StripPutTest, WhatTheServerCannotTakeThisWayIsRefusedWithNothingDrawn) {
  Server x;
  ASSERT_FALSE(xcb_connection_has_error(x.c));
  const xcb_pixmap_t deep = xcb_generate_id(x.c), shallow = xcb_generate_id(x.c);
  xcb_create_pixmap(x.c, 24, deep, x.screen->root, 64, 64);
  xcb_create_pixmap(x.c, 1, shallow, x.screen->root, 64, 64);
  const xcb_gcontext_t gc = xcb_generate_id(x.c);
  const uint32_t grey = 0x808080;
  xcb_create_gc(x.c, gc, deep, XCB_GC_FOREGROUND, &grey);
  const xcb_rectangle_t all{0, 0, 64, 64};
  xcb_poly_fill_rectangle(x.c, deep, gc, 1, &all);
  const xcb_pixmap_t gone = xcb_generate_id(x.c);
  struct Case {
    const char* what;
    xcb_pixmap_t drawable;
    QImage image;
  } cases[] = {
      {"24 bits a pixel", deep, QImage(32, 32, QImage::Format_RGB888)},
      {"no image", deep, QImage()},
      {"a drawable of another depth", shallow, pattern(QSize(32, 32))},
      {"no such drawable", gone, pattern(QSize(32, 32))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_FALSE(platform::x11::putImageInStrips(x.c, k.drawable, k.image));
  }
  EXPECT_FALSE(platform::x11::putImageInStrips(nullptr, deep, pattern(QSize(8, 8))));
  EXPECT_FALSE(xcb_connection_has_error(x.c));
  QImage greyAll(64, 64, QImage::Format_RGB32);
  greyAll.fill(QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(differingPixels(readBack(x.c, deep, QSize(64, 64)), greyAll), 0);
  xcb_free_gc(x.c, gc);
  xcb_free_pixmap(x.c, deep);
  xcb_free_pixmap(x.c, shallow);
}
