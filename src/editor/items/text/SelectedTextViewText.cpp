// The text model: contents, edits and the selection; attributes and the text container.
#include "editor/items/text/SelectedTextView.h"

#include "editor/items/text/ShadowLayoutManager.h"

namespace {

QString normalisedLineBreaks(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  text.replace(QChar::ParagraphSeparator, QChar('\n'));
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Text

QString SelectedTextView::string() const {
  QString raw = document_.toRawText();
  raw.replace(QChar::ParagraphSeparator, QChar('\n'));
  return raw;
}

void SelectedTextView::setString(const QString& text) {
  setPreedit(QString(), 0);
  document_.setPlainText(normalisedLineBreaks(text));
  cursor_ = QTextCursor(&document_);
  const qsizetype end = string().size();
  setCursorInternal(end, end);
  update();
}

QString SelectedTextView::displayString() const {
  QString text = string();
  if (!preedit_.isEmpty() && preeditPosition_ >= 0)
    text.insert(std::min<qsizetype>(preeditPosition_, text.size()), preedit_);
  return text;
}

void SelectedTextView::insertText(const QString& text, TextRange replacementRange) {
  applyChange(replacementRange, text, EditMode::Typed);
}

void SelectedTextView::restoreText(const QString& text, TextRange selection) {
  setPreedit(QString(), 0);
  applyChange(TextRange{0, string().size()}, text, EditMode::Restored, selection.location);
  const qsizetype len = string().size();
  const qsizetype from = std::clamp<qsizetype>(selection.location, 0, len);
  setCursorInternal(from, std::clamp<qsizetype>(from + selection.length, 0, len));
}

void SelectedTextView::replaceCharacters(TextRange range, const QString& text, qsizetype caret) {
  applyChange(range, text, EditMode::Direct, caret);
}

bool SelectedTextView::applyChange(TextRange range, const QString& rawText, EditMode mode,
                                   qsizetype caret) {
  const QString text = normalisedLineBreaks(rawText);
  const qsizetype len = string().size();
  const qsizetype from = std::clamp<qsizetype>(range.location, 0, len);
  const qsizetype to = std::clamp<qsizetype>(range.location + range.length, from, len);
  const TextRange clamped{from, to - from};
  if (mode == EditMode::Typed) {
    if (!editable_) return false;
    if (delegate_ && !delegate_->textViewShouldChangeText(clamped, text)) return false;
  }
  TextEditRecord record;
  record.textBefore = string();
  record.selectionBefore = selectedRange();
  QTextCursor c(&document_);
  c.setPosition(int(from));
  c.setPosition(int(to), QTextCursor::KeepAnchor);
  if (text.isEmpty())
    c.removeSelectedText();
  else
    c.insertText(text);
  const qsizetype at = std::clamp<qsizetype>(caret >= 0 ? caret : from + text.size(), 0,
                                             string().size());
  setCursorInternal(at, at);
  restartCaretBlink();
  update();
  if (mode == EditMode::Typed && delegate_) {
    record.textAfter = string();
    record.selectionAfter = selectedRange();
    record.deletion = text.isEmpty();
    delegate_->textViewDidEdit(record);
  }
  if (mode != EditMode::Direct && delegate_) delegate_->textDidChange();
  return true;
}

TextRange SelectedTextView::selectedRange() const {
  return TextRange{cursor_.selectionStart(), cursor_.selectionEnd() - cursor_.selectionStart()};
}

void SelectedTextView::setSelectedRange(TextRange range) {
  const qsizetype len = string().size();
  const qsizetype from = std::clamp<qsizetype>(range.location, 0, len);
  const qsizetype to = std::clamp<qsizetype>(range.location + range.length, from, len);
  setCursorInternal(from, to);
}

void SelectedTextView::setCursorInternal(qsizetype anchor, qsizetype position) {
  const TextRange proposed{std::min(anchor, position), std::abs(position - anchor)};
  TextRange taken = proposed;
  if (delegate_) taken = delegate_->textViewWillChangeSelection(selectedRange(), proposed);
  if (taken.location != proposed.location || taken.length != proposed.length) {
    anchor = taken.location;
    position = taken.location + taken.length;
  }
  if (taken.length == 0) lastAnchorPoint_ = TextRange{taken.location, 0};
  const qsizetype len = string().size();
  cursor_.setPosition(int(std::clamp<qsizetype>(anchor, 0, len)));
  cursor_.setPosition(int(std::clamp<qsizetype>(position, 0, len)), QTextCursor::KeepAnchor);
  restartCaretBlink();
  update();
  // The input method's candidate window follows the caret.
  if (hasFocus()) updateMicroFocus();
}

// ---------------------------------------------------------------------------------------
// Attributes and container

void SelectedTextView::setFont(const QFont& font) {
  if (font == font_ && font.pixelSize() == font_.pixelSize()) return;
  font_ = font;
  document_.setDefaultFont(font);
  update();
  if (delegate_) delegate_->textViewDidChangeTypingAttributes();
}

void SelectedTextView::setTextColor(const QColor& color) {
  textColor_ = color;
  update();
}

void SelectedTextView::setInsertionPointColor(const QColor& color) {
  insertionPointColor_ = color;
  update();
}

void SelectedTextView::setWidthTracksTextView(bool v) {
  widthTracksTextView_ = v;
  layoutDirty_ = true;
  update();
}

void SelectedTextView::setContainerSize(const QSizeF& size) {
  containerSize_ = size;
  layoutDirty_ = true;
  update();
}

void SelectedTextView::replaceLayoutManager(std::unique_ptr<ShadowLayoutManager> manager) {
  layoutManager_ = std::move(manager);
  if (layoutManager_) layoutManager_->setTextView(this);
  update();
}
