// Layout and painting: glyph runs and outlines, the caret and the selection.
#include "editor/items/text/SelectedTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QGlyphRun>
#include <QHash>
#include <QPainter>
#include <QRawFont>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>

#include "editor/items/text/ShadowLayoutManager.h"

namespace {

const QColor kSelectionColor(80, 150, 255, 110);

}  // namespace

// ---------------------------------------------------------------------------------------
// Layout and painting

void SelectedTextView::ensureLayout() const {
  if (!layoutDirty_) return;
  const double width = widthTracksTextView_ ? frame_.width() : containerSize_.width();
  const_cast<QTextDocument&>(document_).setTextWidth(std::max(width, 1.0));
  layoutDirty_ = false;
}

TextRange SelectedTextView::fullRange() const { return TextRange{0, displayString().size()}; }

QList<QGlyphRun> SelectedTextView::glyphRuns(TextRange range) const {
  QList<QGlyphRun> result;
  if (range.length <= 0) return result;
  ensureLayout();
  const bool whole = range.location <= 0 && range.length >= displayString().size();
  // A container of its own height holds only the lines that fit in it: the rest of the text
  // is neither shown while edited nor drawn into the canvas.
  const double limit = widthTracksTextView_ ? -1 : containerSize_.height();
  QAbstractTextDocumentLayout* docLayout = document_.documentLayout();
  for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
    const QTextLayout* layout = block.layout();
    if (!layout) continue;
    docLayout->blockBoundingRect(block);  // lays the block out
    const QPointF at = layout->position();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      if (limit >= 0 && at.y() + line.y() + line.height() > limit + 0.01) return result;
      QList<QGlyphRun> runs;
      if (whole) {
        runs = line.glyphRuns();
      } else {
        const qsizetype lineFrom = block.position() + line.textStart();
        const qsizetype from = std::max<qsizetype>(lineFrom, range.location);
        const qsizetype to =
            std::min<qsizetype>(lineFrom + line.textLength(), range.location + range.length);
        if (to <= from) continue;
        runs = line.glyphRuns(int(from - block.position()), int(to - from));
      }
      for (QGlyphRun& run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF& p : positions) p += at;
        run.setPositions(positions);
        result.append(run);
      }
    }
  }
  return result;
}

namespace {

// Glyph outlines by font and glyph, turned y-up: most texts repeat few glyphs.
const QPainterPath& cachedGlyph(const QRawFont& font, quint32 glyph) {
  static QHash<QString, QPainterPath> cache;
  const QString key = QStringLiteral("%1|%2|%3|%4")
                          .arg(font.familyName(), font.styleName())
                          .arg(font.pixelSize())
                          .arg(glyph);
  auto it = cache.find(key);
  if (it == cache.end()) {
    if (cache.size() > 20000) cache.clear();
    it = cache.insert(key, QTransform(1, 0, 0, -1, 0, 0).map(font.pathForGlyph(glyph)));
  }
  return *it;
}

}  // namespace

QPainterPath SelectedTextView::glyphOutlines(TextRange range, double height) const {
  if (range.length <= 0) return QPainterPath();
  ensureLayout();
  const QString text = displayString();
  const bool whole = range.location <= 0 && range.length >= text.size();
  const double width = widthTracksTextView_ ? frame_.width() : containerSize_.width();
  const double limit = widthTracksTextView_ ? -1 : containerSize_.height();
  if (whole && outlines_.text == text && outlines_.font == font_ && outlines_.width == width &&
      outlines_.limit == limit && outlines_.height == height && outlines_.preeditPosition == preeditPosition_)
    return outlines_.path;
  QPainterPath path;
  for (const QGlyphRun& run : glyphRuns(range)) {
    const QRawFont font = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    for (qsizetype g = 0; g < glyphs.size() && g < positions.size(); ++g) {
      const QPainterPath& outline = cachedGlyph(font, glyphs[g]);
      if (outline.isEmpty()) continue;
      // Top-down glyph origin, turned into the y-up space of the view.
      path.addPath(outline.translated(positions[g].x(), height - positions[g].y()));
    }
  }
  if (whole) outlines_ = OutlineCache{text, font_, width, limit, height, preeditPosition_, path};
  return path;
}

QRectF SelectedTextView::caretRectInView() const {
  ensureLayout();
  const qsizetype pos = cursor_.position();
  const QTextBlock block = document_.findBlock(int(pos));
  if (!block.isValid() || !block.layout()) return QRectF(0, 0, 1, QFontMetricsF(font_).height());
  document_.documentLayout()->blockBoundingRect(block);
  const QTextLayout* layout = block.layout();
  int inBlock = int(pos - block.position());
  if (!preedit_.isEmpty()) inBlock += preeditCursor_;
  QTextLine line = layout->lineForTextPosition(inBlock);
  if (!line.isValid() && layout->lineCount() > 0) line = layout->lineAt(layout->lineCount() - 1);
  if (!line.isValid()) return QRectF(0, 0, 1, QFontMetricsF(font_).height());
  const double x = line.cursorToX(inBlock);
  return QRectF(layout->position().x() + x, layout->position().y() + line.y(), 1.0, line.height());
}

QRectF SelectedTextView::caretRectInSuperview() const {
  return viewToSuperview().mapRect(caretRectInView());
}

void SelectedTextView::drawInSuperview(QPainter& painter) {
  ensureLayout();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setTransform(viewToSuperview(), true);
  // The selection under the glyphs.
  const TextRange sel = selectedRange();
  if (sel.length > 0 && preedit_.isEmpty()) {
    for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
      const qsizetype bFrom = block.position(), bTo = bFrom + block.length();
      if (bTo <= sel.location || bFrom >= sel.location + sel.length) continue;
      document_.documentLayout()->blockBoundingRect(block);
      const QTextLayout* layout = block.layout();
      for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const qsizetype lFrom = bFrom + line.textStart(), lTo = lFrom + line.textLength();
        const qsizetype from = std::max(lFrom, sel.location);
        const qsizetype to = std::min(lTo, sel.location + sel.length);
        if (to < from || (to == from && sel.location + sel.length <= lTo)) continue;
        const double x1 = line.cursorToX(int(from - bFrom));
        // A selection that runs on past the line's end covers the line break too.
        double x2 = line.cursorToX(int(to - bFrom));
        if (sel.location + sel.length > lTo) x2 = std::max(x2, line.naturalTextWidth() + 4);
        painter.fillRect(QRectF(layout->position().x() + x1, layout->position().y() + line.y(),
                                x2 - x1, line.height()),
                         kSelectionColor);
      }
    }
  }
  if (layoutManager_) layoutManager_->drawGlyphsForGlyphRange(painter, fullRange(), QPointF(0, 0));
  // The composition is underlined where it stands.
  if (!preedit_.isEmpty() && preeditPosition_ >= 0) {
    const QTextBlock block = document_.findBlock(int(preeditPosition_));
    const QTextLayout* layout = block.layout();
    const int start = int(preeditPosition_ - block.position());
    for (int i = 0; layout && i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      const int from = std::max(start, line.textStart());
      const int to = std::min(start + int(preedit_.size()), line.textStart() + line.textLength());
      if (to <= from) continue;
      const double y = layout->position().y() + line.y() + line.ascent() + 2;
      const double x1 = layout->position().x() + line.cursorToX(from);
      const double x2 = layout->position().x() + line.cursorToX(to);
      painter.fillRect(QRectF(x1, y, x2 - x1, 1.0), layoutManager_ ? layoutManager_->textColor() : textColor_);
    }
  }
  if (caretOn_ && hasFocus() && editable_ && sel.length == 0)
    painter.fillRect(caretRectInView(), insertionPointColor_);
  painter.restore();
}

void SelectedTextView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setTransform(superviewTransform() *
                       QTransform::fromTranslate(-geometry().x(), -geometry().y()));
  drawInSuperview(painter);
}
