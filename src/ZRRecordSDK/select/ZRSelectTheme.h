#pragma once
// The colours of the recording overlay, its magnifier and its toolbar. Each colour may be set;
// read before that, it is its default, made once and kept. A singleton that lives for the
// process; tests reset it.
#include <QColor>
#include <optional>

class ZRSelectTheme {
 public:
  static ZRSelectTheme* sharedInstance();
  static void resetSharedInstanceForTesting();

  // Darkens the display outside the selection: black at 0.15.
  QColor selectedItemBackgroundColor();
  void setSelectedItemBackgroundColor(const QColor& color) { selectedItemBackgroundColor_ = color; }
  // Tints the inside of the selection: light grey (2/3 white) at 0.1.
  QColor selectedItemInnerFillColor();
  void setSelectedItemInnerFillColor(const QColor& color) { selectedItemInnerFillColor_ = color; }
  // The selection's border: #12b7f5.
  QColor selectedItemStrokeColor();
  void setSelectedItemStrokeColor(const QColor& color) { selectedItemStrokeColor_ = color; }
  // The outline of the selection's handles: #12b7f5.
  QColor selectedItemControlPointStrokeColor();
  void setSelectedItemControlPointStrokeColor(const QColor& color) { selectedItemControlPointStrokeColor_ = color; }
  // The magnifier's cross-hair.
  QColor magnifierCrossColor();
  void setMagnifierCrossColor(const QColor& color) { magnifierCrossColor_ = color; }
  // The recording toolbar's background and its time text.
  QColor toolbarBackgroundColor();
  void setToolbarBackgroundColor(const QColor& color) { toolbarBackgroundColor_ = color; }
  QColor toolbarTimeFontColor();
  void setToolbarTimeFontColor(const QColor& color) { toolbarTimeFontColor_ = color; }

 private:
  ZRSelectTheme() = default;
  std::optional<QColor> selectedItemBackgroundColor_, selectedItemInnerFillColor_, selectedItemStrokeColor_,
      selectedItemControlPointStrokeColor_, magnifierCrossColor_, toolbarBackgroundColor_, toolbarTimeFontColor_;
};
