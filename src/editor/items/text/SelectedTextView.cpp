#include "editor/items/text/SelectedTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <algorithm>

#include "editor/items/text/ShadowLayoutManager.h"
#include "platform/ui/Event.h"
#include "platform/ui/View.h"

namespace {

// Room around the frame that the widget covers, so glyphs that reach past the frame (and
// their rim) are painted as the canvas paints them, not clipped.
constexpr double kOverhang = 6;

}  // namespace

SelectedTextView::SelectedTextView(const QRectF& frame) : frame_(frame) {
  document_.setUndoRedoEnabled(false);
  document_.setDocumentMargin(0);
  QTextOption option = document_.defaultTextOption();
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  document_.setDefaultTextOption(option);
  font_ = QGuiApplication::font();
  document_.setDefaultFont(font_);
  cursor_ = QTextCursor(&document_);
  setAttribute(Qt::WA_InputMethodEnabled);
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  caretTimer_.callOnTimeout(this, [this] {
    caretOn_ = !caretOn_;
    update();
  });
}

SelectedTextView::~SelectedTextView() {
  if (watchedSuperview_) watchedSuperview_->removeEventFilter(this);
}

// ---------------------------------------------------------------------------------------
// Geometry

void SelectedTextView::setFrame(const QRectF& frame) {
  const bool widthChanged = frame.width() != frame_.width();
  frame_ = frame;
  if (widthChanged && widthTracksTextView_) layoutDirty_ = true;
  updateWidgetGeometry();
  update();
  if (hasFocus()) updateMicroFocus();
}

void SelectedTextView::setFrameOrigin(const QPointF& origin) {
  setFrame(QRectF(origin, frame_.size()));
}

void SelectedTextView::setFrameSize(const QSizeF& size) { setFrame(QRectF(frame_.topLeft(), size)); }

void SelectedTextView::setTextViewHidden(bool hidden) {
  if (hidden && !hidden_ && hasMarkedText()) {
    // A composition in progress is kept as typed text, not dropped with the editing.
    const QString text = preedit_;
    setPreedit(QString(), 0);
    applyChange(selectedRange(), text, EditMode::Typed);
    if (QGuiApplication::inputMethod()) QGuiApplication::inputMethod()->reset();
  }
  hidden_ = hidden;
  QWidget::setVisible(!hidden_ && parentWidget());
  if (hidden_) {
    caretTimer_.stop();
    caretOn_ = false;
  }
}

void SelectedTextView::setVisible(bool visible) {
  QWidget::setVisible(visible && !hidden_ && parentWidget());
}

QTransform SelectedTextView::superviewTransform() const {
  // A zooming superview (a view whose frame scales its bounds) maps its own coordinates; a
  // plain widget is an unflipped space of its own size.
  const QWidget* parent = parentWidget();
  if (auto* view = qobject_cast<const platform::View*>(parent)) return view->transformToWidget();
  return QTransform(1, 0, 0, -1, 0, parent ? parent->height() : 0);
}

QTransform SelectedTextView::viewToSuperview() const {
  return QTransform(1, 0, 0, -1, frame_.x(), frame_.y() + frame_.height());
}

QTransform SelectedTextView::viewToWidget() const {
  return viewToSuperview() * superviewTransform() *
         QTransform::fromTranslate(-geometry().x(), -geometry().y());
}

void SelectedTextView::updateWidgetGeometry() {
  if (!parentWidget()) return;
  const QRectF area = frame_.adjusted(-kOverhang, -kOverhang, kOverhang, kOverhang);
  setGeometry(superviewTransform().mapRect(area).toAlignedRect());
}

void SelectedTextView::watchSuperview() {
  QWidget* parent = parentWidget();
  if (parent == watchedSuperview_) return;
  if (watchedSuperview_) watchedSuperview_->removeEventFilter(this);
  watchedSuperview_ = parent;
  if (parent) parent->installEventFilter(this);
}

bool SelectedTextView::eventFilter(QObject* watched, QEvent* e) {
  // A superview that zooms by its bounds alone repaints: the view follows before it draws.
  if (watched == watchedSuperview_ && (e->type() == QEvent::Resize || e->type() == QEvent::Paint))
    updateWidgetGeometry();
  return QWidget::eventFilter(watched, e);
}

// ---------------------------------------------------------------------------------------
// Mouse and focus

qsizetype SelectedTextView::positionAt(const QPointF& widgetPoint) const {
  ensureLayout();
  const QPointF p = viewToWidget().inverted().map(widgetPoint);
  const int hit = document_.documentLayout()->hitTest(p, Qt::FuzzyHit);
  if (hit >= 0) return hit;
  return p.y() < 0 ? 0 : string().size();
}

void SelectedTextView::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !selectable_) {
    e->ignore();
    return;
  }
  if (hasMarkedText()) {
    const QString text = preedit_;
    setPreedit(QString(), 0);
    applyChange(selectedRange(), text, EditMode::Typed);
    if (QGuiApplication::inputMethod()) QGuiApplication::inputMethod()->reset();
  }
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  const qsizetype at = positionAt(e->position());
  if (e->modifiers() & Qt::ShiftModifier)
    setCursorInternal(cursor_.anchor(), at);
  else
    setCursorInternal(at, at);
  selecting_ = true;
  e->accept();
}

void SelectedTextView::mouseMoveEvent(QMouseEvent* e) {
  if (!selecting_) {
    e->ignore();
    return;
  }
  setCursorInternal(cursor_.anchor(), positionAt(e->position()));
  e->accept();
}

void SelectedTextView::mouseReleaseEvent(QMouseEvent* e) {
  if (!selecting_) {
    e->ignore();
    return;
  }
  selecting_ = false;
  e->accept();
}

void SelectedTextView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !selectable_) {
    e->ignore();
    return;
  }
  QTextCursor c(&document_);
  c.setPosition(int(positionAt(e->position())));
  c.select(QTextCursor::WordUnderCursor);
  setCursorInternal(c.anchor(), c.position());
  selecting_ = true;
  e->accept();
}

void SelectedTextView::restartCaretBlink() {
  caretOn_ = hasFocus() && !hidden_;
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  if (caretOn_ && flash > 0)
    caretTimer_.start(flash / 2);
  else
    caretTimer_.stop();
  update();
}

void SelectedTextView::focusInEvent(QFocusEvent* e) {
  restartCaretBlink();
  QWidget::focusInEvent(e);
}

void SelectedTextView::focusOutEvent(QFocusEvent* e) {
  if (hasMarkedText()) {
    const QString text = preedit_;
    setPreedit(QString(), 0);
    applyChange(selectedRange(), text, EditMode::Typed);
    if (QGuiApplication::inputMethod()) QGuiApplication::inputMethod()->reset();
  }
  caretTimer_.stop();
  caretOn_ = false;
  update();
  QWidget::focusOutEvent(e);
}
