#pragma once
// The text box of the canvas: plain text in the system font, in a box that wraps the text
// with a 15-point margin on every side. Three looks (outlined text, white text on a dark box,
// black text on a light box) toggled by the theme control at its top-left corner. The font
// size follows the stroke width in bands; the corner dot scales the font, a side dot
// re-wraps the text to a new width. It does not rotate.
#include <vector>

#include "editor/items/text/TextViewBaseItem.h"

enum TextTheme : qint64 { TextThemeNone = 0, TextThemeBlack = 1, TextThemeGray = 2 };

class TextItem : public TextViewBaseItem {
 public:
  // A new text box as the text tool makes it.
  static std::shared_ptr<TextItem> createWithStrokeWidth(const QPointF& center, double strokeWidth);
  // The initialiser of copies: an empty text view at 20 pixels.
  void init(const QPointF& center, const QSizeF& size) override;
  void initWithStrokeWidth(const QPointF& center, double strokeWidth);
  std::shared_ptr<EditableItem> createSameKind() const override;
  std::shared_ptr<EditableItem> copy() const override;

  ItemFamily family() const override { return ItemFamily::Text; }
  bool isClickUseable() const override { return true; }

  // The font size of a stroke width: 18 below 6, then 6 more every 3 points, 60 from 24 up.
  static double fontSizeOfStrokeWidth(double strokeWidth);

  void setStrokeWidth(double width) override;
  void setStrokeColor(const QColor& color) override;
  void setEditType(EditType type) override;
  // Applies an edit type to the text view without the equality test.
  void forceSetEditType(EditType type);

  void move(const QPointF& delta) override;
  // Scales the font by the requested width (the height is ignored) and fits the box to it.
  void resize(const QPointF& center, const QSizeF& size) override;
  // The undo and redo of a scale: back to the box, font and wrap it had.
  void resize() override;
  // Re-wraps the text to the width between the side dots.
  void resizeTextItem() override;

  bool mouseHitGraph(const QPointF& local) const override;
  bool mouseHitResizeDots(const QPointF& local, QPointF* fixedPoint) override;
  bool mouseHitHorizontalResizeDots(const QPointF& local, QPointF* fixedPoint) override;
  bool mouseHitTextThemeDots(const QPointF& local) const override;

  void drawGraph(QPainter& painter) override;
  void drawBorder(QPainter& painter) override;
  void drawResizeDots(QPainter& painter) override;
  void drawBackground(QPainter& painter);

  bool isValid() const override;
  void changeTheme() override;
  QColor fillColor() const;
  QColor themeFontColor() const;
  platform::Image themeControlImage() const;

  // The text view's frame for the box: 15 points inside it, on whole points.
  QRectF textviewRect() const;
  // The box from the text view's frame.
  void updateFrame();
  // Fits the text view to its text, unwrapped, keeping its top-left corner.
  void updateTextView();
  // The text's size in a box in the system font of the font's size ("1" for no text),
  // rounded up.
  static QSizeF sizeOfTextViewWithString(const QString& string, double width, double height, const QFont& font);
  static QSizeF minSizeOfTextViewWithFont(const QFont& font);
  static QSizeF minSizeOfTextItemWithFont(const QFont& font);
  // The narrowest width a scale may make the box.
  double minWidthOfTextWithMinFont() const;
  // A scale changes the width only (twice the pointer's distance from the centre, no
  // narrower than the text at the smallest font); the height follows the text.
  QSizeF scaledSize(const QPointF& pointer) const override;
  // The narrowest width a re-wrap may make the box.
  float minWidthOfTextWithFixedFont() const;
  // The largest whole size from 10 to 99 at which the string fits the width on one line.
  static unsigned calcFontSizeofString(const QString& string, float fitWidth);

  double fontSize() const { return fontSize_; }
  void setFontSize(double size) { fontSize_ = size; }
  qint64 themeType() const { return themeType_; }
  void setThemeType(qint64 theme) { themeType_ = theme; }

  // Text view delegate.
  void textDidChange() override;
  void textViewDidChangeTypingAttributes() override;

 private:
  // The box, font and wrap of one moment, kept for the undo of scales.
  struct ScaleState {
    QPointF fixedPoint, changePoint;
    QString text;
    int fontPixels = 0;
    QRectF frame;
    QPointF center;
    QSizeF size;
    bool end = false;
  };
  // What both initialisers do first: the base's, the gestures a text box takes, no theme.
  void initBox(const QPointF& center, const QSizeF& size);
  void setupTextView();
  void initTextViewWithText(const QString& text, double fontSize);
  void fitToText();
  ScaleState currentScaleState(const QPointF& fixed, const QPointF& change, bool end) const;

  double fontSize_ = 0;
  qint64 themeType_ = TextThemeNone;
  std::vector<ScaleState> scaleStates_;
};
