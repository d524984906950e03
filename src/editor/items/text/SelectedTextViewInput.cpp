// Keys and input methods.
#include "editor/items/text/SelectedTextView.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QTextBlock>
#include <algorithm>

#include "platform/ui/Event.h"
#include "platform/ui/KeyCodes.h"
#include "platform/ui/View.h"

namespace {

bool isTypedText(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Keys and input methods

bool SelectedTextView::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ParentChange:
      watchSuperview();
      updateWidgetGeometry();
      break;
    case QEvent::ShortcutOverride: {
      // Typing and editing keys stay with the text; the canvas's own Ctrl keys reach it
      // through the key press.
      auto* k = static_cast<QKeyEvent*>(e);
      const bool ctrl = k->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
      switch (k->key()) {
        case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
        case Qt::Key_Home: case Qt::Key_End: case Qt::Key_Backspace: case Qt::Key_Delete:
        case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Tab:
        case Qt::Key_PageUp: case Qt::Key_PageDown:
        case Qt::Key_Z: case Qt::Key_C: case Qt::Key_X: case Qt::Key_V: case Qt::Key_A:
          e->accept();
          return true;
        default:
          if (!ctrl && isTypedText(k->text())) {
            e->accept();
            return true;
          }
          break;
      }
      break;
    }
    case QEvent::KeyPress: {
      auto* k = static_cast<QKeyEvent*>(e);
      if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
        keyPressEvent(k);  // typed, not a focus move
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::event(e);
}

void SelectedTextView::keyPressEvent(QKeyEvent* e) {
  if (!editable_ || hidden_) {
    e->ignore();
    return;
  }
  const Qt::KeyboardModifiers mods = e->modifiers();
  const bool shift = mods & Qt::ShiftModifier;
  const bool ctrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
  switch (e->key()) {
    case Qt::Key_Left:
      moveCaret(ctrl ? QTextCursor::WordLeft : QTextCursor::Left, shift);
      break;
    case Qt::Key_Right:
      moveCaret(ctrl ? QTextCursor::WordRight : QTextCursor::Right, shift);
      break;
    case Qt::Key_Up:
      moveCaret(QTextCursor::Up, shift);
      break;
    case Qt::Key_Down:
      moveCaret(QTextCursor::Down, shift);
      break;
    case Qt::Key_Home:
      moveCaret(ctrl ? QTextCursor::Start : QTextCursor::StartOfLine, shift);
      break;
    case Qt::Key_End:
      moveCaret(ctrl ? QTextCursor::End : QTextCursor::EndOfLine, shift);
      break;
    case Qt::Key_PageUp:
      moveCaret(QTextCursor::Start, shift);
      break;
    case Qt::Key_PageDown:
      moveCaret(QTextCursor::End, shift);
      break;
    case Qt::Key_Backspace:
      deleteBackwardOrForward(false, ctrl);
      break;
    case Qt::Key_Delete:
      deleteBackwardOrForward(true, ctrl);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (ctrl) {
        if (!offerKeyEquivalent(*e)) e->ignore();
        return;
      }
      insertText(QStringLiteral("\n"), selectedRange());
      break;
    case Qt::Key_Tab:
      if (ctrl) {
        if (!offerKeyEquivalent(*e)) e->ignore();
        return;
      }
      insertText(QStringLiteral("\t"), selectedRange());
      break;
    default:
      if (ctrl || !isTypedText(e->text())) {
        // Shortcuts (and keys that type nothing) are key equivalents of the views holding
        // the text: the canvas copies, cuts, pastes, selects and undoes through the item.
        if (!offerKeyEquivalent(*e)) e->ignore();
        return;
      }
      insertText(e->text(), selectedRange());
      break;
  }
  e->accept();
}

bool SelectedTextView::offerKeyEquivalent(const QKeyEvent& e) {
  const quint16 code = platform::keyCodeForKeyEvent(e.key(), e.modifiers(), e.nativeVirtualKey());
  if (code == platform::KeyCode::Unknown) return false;
  const platform::Event event =
      platform::Event::keyEvent(platform::EventType::KeyDown, code, platform::modifierFlagsFromQt(e.modifiers()),
                                window() ? window()->windowHandle() : nullptr, e.text(), e.isAutoRepeat());
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    auto* view = qobject_cast<platform::View*>(w);
    if (view && view->performKeyEquivalent(event)) return true;
  }
  return false;
}

void SelectedTextView::moveCaret(QTextCursor::MoveOperation op, bool extend) {
  ensureLayout();
  if (!extend && cursor_.hasSelection() && (op == QTextCursor::Left || op == QTextCursor::Right)) {
    const qsizetype at = op == QTextCursor::Left ? cursor_.selectionStart() : cursor_.selectionEnd();
    setCursorInternal(at, at);
    return;
  }
  QTextCursor c = cursor_;
  c.movePosition(op, extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
  setCursorInternal(c.anchor(), c.position());
}

void SelectedTextView::deleteBackwardOrForward(bool forward, bool word) {
  TextRange range = selectedRange();
  if (range.length == 0) {
    ensureLayout();
    QTextCursor c = cursor_;
    QTextCursor::MoveOperation op =
        forward ? (word ? QTextCursor::NextWord : QTextCursor::NextCharacter)
                : (word ? QTextCursor::PreviousWord : QTextCursor::PreviousCharacter);
    if (!word && !forward) {
      // Backspace takes one code point back (a surrogate pair whole), as editors do.
      const QString text = string();
      qsizetype at = c.position();
      if (at == 0) return;
      qsizetype from = at - 1;
      if (from > 0 && text.at(from).isLowSurrogate() && text.at(from - 1).isHighSurrogate()) --from;
      range = TextRange{from, at - from};
    } else {
      c.movePosition(op, QTextCursor::KeepAnchor);
      range = TextRange{c.selectionStart(), c.selectionEnd() - c.selectionStart()};
    }
    if (range.length == 0) return;
  }
  applyChange(range, QString(), EditMode::Typed);
}

void SelectedTextView::setPreedit(const QString& text, int cursor) {
  if (preeditPosition_ >= 0) {
    const QTextBlock old = document_.findBlock(int(preeditPosition_));
    if (old.isValid() && old.layout()) {
      old.layout()->setPreeditArea(-1, QString());
      document_.markContentsDirty(old.position(), old.length());
    }
  }
  preedit_ = text;
  preeditCursor_ = std::clamp(cursor, 0, int(text.size()));
  preeditPosition_ = -1;
  if (!text.isEmpty()) {
    preeditPosition_ = cursor_.position();
    const QTextBlock block = document_.findBlock(int(preeditPosition_));
    if (block.isValid() && block.layout()) {
      block.layout()->setPreeditArea(int(preeditPosition_ - block.position()), text);
      document_.markContentsDirty(block.position(), block.length());
    }
  }
  update();
  if (hasFocus()) updateMicroFocus();
}

void SelectedTextView::inputMethodEvent(QInputMethodEvent* e) {
  if (!editable_ || hidden_) {
    e->ignore();
    return;
  }
  const QString before = displayString();
  setPreedit(QString(), 0);
  bool notified = false;
  const QString commit = e->commitString();
  if (!commit.isEmpty() || e->replacementLength() > 0) {
    TextRange range = selectedRange();
    if (e->replacementLength() > 0 || e->replacementStart() != 0)
      range = TextRange{cursor_.position() + e->replacementStart(), e->replacementLength()};
    notified = applyChange(range, commit, EditMode::Typed);
  }
  const QString preedit = e->preeditString();
  if (!preedit.isEmpty() && cursor_.hasSelection()) {
    // Composing replaces the selection, as typing does.
    notified = applyChange(selectedRange(), QString(), EditMode::Typed) || notified;
  }
  int caret = int(preedit.size());
  for (const QInputMethodEvent::Attribute& a : e->attributes())
    if (a.type == QInputMethodEvent::Cursor) caret = a.start;
  setPreedit(preedit, caret);
  restartCaretBlink();
  // The composition takes room like text: the owner fits itself to it.
  if (!notified && displayString() != before && delegate_) delegate_->textDidChange();
  e->accept();
}

QVariant SelectedTextView::inputMethodQuery(Qt::InputMethodQuery query) const {
  const QTextBlock block = cursor_.block();
  switch (query) {
    case Qt::ImEnabled:
      return editable_ && !hidden_;
    case Qt::ImCursorRectangle:
      return viewToWidget().mapRect(caretRectInView());
    case Qt::ImAnchorRectangle:
      return viewToWidget().mapRect(caretRectInView());
    case Qt::ImFont:
      return font_;
    case Qt::ImCursorPosition:
      return int(cursor_.position() - block.position());
    case Qt::ImAnchorPosition:
      return int(cursor_.anchor() - block.position());
    case Qt::ImSurroundingText:
      return block.text();
    case Qt::ImCurrentSelection:
      return cursor_.selectedText().replace(QChar::ParagraphSeparator, QChar('\n'));
    case Qt::ImTextBeforeCursor:
      return block.text().left(cursor_.position() - block.position());
    case Qt::ImTextAfterCursor:
      return block.text().mid(cursor_.position() - block.position());
    case Qt::ImHints:
      return int(singleLine_ ? Qt::ImhNone : Qt::ImhMultiLine);
    case Qt::ImMaximumTextLength:
      return QVariant();
    default:
      return QWidget::inputMethodQuery(query);
  }
}
