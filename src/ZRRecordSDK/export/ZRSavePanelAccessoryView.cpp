/*
 * Offers the file type choice inside a save dialog and keeps three things in step: the combo box,
 * the shared record setting and the dialog's name filter. The constructor selects the stored type,
 * setSavePanel applies the current one to the dialog, and a later choice by the user goes to both
 * the setting and the dialog.
 */
#include "export/ZRSavePanelAccessoryView.h"

#include <QComboBox>
#include <QResizeEvent>
#include <QFileDialog>
#include <QLabel>
#include <QPalette>

#include "flow/ZRLocalizedStrings.h"
#include "flow/ZRRecordSetting.h"

ZRSavePanelAccessoryView::ZRSavePanelAccessoryView(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  setMinimumSize(frame.size());
  // Remembered so that a resize event with this same size leaves the positions set below alone.
  laidOutSize_ = frame.size();
  const int width = frame.width();
  fileTypePopupButton_ = new QComboBox(this);
  fileTypePopupButton_->setGeometry((width - 260) / 2, 10, 260, 20);
  fileTypePopupButton_->addItems(fileTypes());
  const int selected = fileTypes().indexOf(ZRRecordSetting::sharedInstance()->fileType());
  // A stored type that is not in the list leaves the box on its first entry.
  if (selected >= 0) fileTypePopupButton_->setCurrentIndex(selected);
  // The activated signal fires for the user's choices only, so selecting an entry in code does not
  // write the setting.
  connect(fileTypePopupButton_, &QComboBox::activated, this, [this] { fileTypeChanged(); });

  fileTypeTextField_ = new QLabel(zrLocalizedString("extension"), this);
  fileTypeTextField_->setGeometry(fileTypePopupButton_->x() - 3 - 70, 10, 70, 20);
  fileTypeTextField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A label takes no input either way; disabled, it would be greyed out like a dead control.
  fileTypeTextField_->setAutoFillBackground(true);
  fileTypeTextField_->setBackgroundRole(QPalette::Button);
}

QStringList ZRSavePanelAccessoryView::fileTypes() const { return ZRRecordSetting::fileTypes(); }

void ZRSavePanelAccessoryView::allowFileType(QFileDialog* panel, const QString& type) {
  if (!panel || type.isEmpty()) return;
  // For "mp4" the dialog lists *.mp4 and adds that suffix to a name typed without one.
  panel->setNameFilter(QString("*.%1").arg(type));
  panel->setDefaultSuffix(type);
}

void ZRSavePanelAccessoryView::setSavePanel(QFileDialog* panel) {
  savePanel_ = panel;
  allowFileType(panel, fileTypePopupButton_->currentText());
}

void ZRSavePanelAccessoryView::fileTypeChanged() {
  const QString title = fileTypePopupButton_->currentText();
  if (title.isEmpty()) return;
  ZRRecordSetting::sharedInstance()->setFileType(title);
  allowFileType(savePanel_, title);
}

void ZRSavePanelAccessoryView::updateViewLayout() {
  // At a width of 500 the 260 wide box goes to x 120 and the 70 wide label to x 41.
  const int x = (width() - fileTypePopupButton_->width()) / 2;
  fileTypePopupButton_->move(x, 10);
  fileTypeTextField_->move(x - 9 - fileTypeTextField_->width(), 10);
}

void ZRSavePanelAccessoryView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (size() == laidOutSize_) return;  // only a change of frame re-lays the controls
  laidOutSize_ = size();
  updateViewLayout();
}
