/*
 * Puts a format picker into a save dialog and keeps the dialog's name filter and default suffix in
 * step with it. One table maps bitmap types to extensions and back, and the picker's entries are
 * those extensions. A user's choice arrives through fileTypeChanged and one from code through
 * setFileType; both store the type and pass the extension on to the panel.
 */
#include "editwindow/SavePanelAccessoryView.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPalette>
#include <array>

#include "platform/graphics/Image.h"

namespace {

struct ImageTypeRow {
  unsigned type;
  const char* name;
};

// Each name serves as picker text and as file suffix. The picker offers only jpg and png of these.
constexpr std::array<ImageTypeRow, 6> kImageTypes{{
    {unsigned(platform::BitmapFileType::PNG), "png"},
    {unsigned(platform::BitmapFileType::JPEG), "jpg"},
    {unsigned(platform::BitmapFileType::GIF), "gif"},
    {unsigned(platform::BitmapFileType::BMP), "bmp"},
    {unsigned(platform::BitmapFileType::TIFF), "tif"},
    {unsigned(platform::BitmapFileType::JPEG2000), "jp2"},
}};

constexpr double kRowY = 10;
constexpr double kLabelGap = 9;

}  // namespace

QString SavePanelAccessoryView::stringOfImageType(unsigned type) {
  for (const ImageTypeRow& row : kImageTypes)
    if (row.type == type) return QString::fromLatin1(row.name);
  // A null string marks an unknown type; setFileType and offersFileType test for it.
  return QString();
}

unsigned SavePanelAccessoryView::imageFileTypeOfString(const QString& string) {
  if (!string.isNull()) {
    const QString lower = string.toLower();
    for (const ImageTypeRow& row : kImageTypes)
      if (lower == QLatin1String(row.name)) return row.type;
  }
  // Null or unlisted text falls back to PNG.
  return unsigned(platform::BitmapFileType::PNG);
}

SavePanelAccessoryView::SavePanelAccessoryView(const QRectF& frame) : View(frame) {
  setMinimumSize(int(frame.width()), int(frame.height()));
  fileTypeTextField_ = new QLabel(QStringLiteral("格式:"), this);
  // A label takes no input either way; disabled, it would be greyed out like a dead control.
  fileTypeTextField_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  fileTypeTextField_->setAutoFillBackground(true);
  fileTypeTextField_->setBackgroundRole(QPalette::Button);
  labelFrame_ = QRectF(0, kRowY, 50, 20);

  fileTypePopupButton_ = new QComboBox(this);
  fileTypePopupButton_->addItem(stringOfImageType(unsigned(platform::BitmapFileType::JPEG)));
  fileTypePopupButton_->addItem(stringOfImageType(unsigned(platform::BitmapFileType::PNG)));
  popupFrame_ = QRectF(0, kRowY, 260, 20);
  // activated fires for the user's choices only, so setCurrentIndex in setFileType does not come
  // back through here.
  connect(fileTypePopupButton_, &QComboBox::activated, this, [this] { fileTypeChanged(); });
  updateViewLayout();
}

void SavePanelAccessoryView::setFileType(unsigned type) {
  const QString name = stringOfImageType(type);
  if (name.isNull()) return;
  const int index = fileTypePopupButton_->findText(name);
  // A type with a name but no entry, such as GIF, leaves the picker and the stored type as they
  // were.
  if (index < 0) return;
  fileTypePopupButton_->setCurrentIndex(index);
  fileType_ = type;
  setAllowedFileType(name);
}

bool SavePanelAccessoryView::offersFileType(unsigned type) const {
  const QString name = stringOfImageType(type);
  return !name.isNull() && fileTypePopupButton_->findText(name) >= 0;
}

void SavePanelAccessoryView::fileTypeChanged() {
  const QString title = fileTypePopupButton_->currentText();
  if (title.isNull()) return;
  fileType_ = imageFileTypeOfString(title);
  setAllowedFileType(title);
}

void SavePanelAccessoryView::setAllowedFileType(const QString& name) {
  if (!savePanel_) return;
  // Both places take the same name: jpg gives "jpg (*.jpg)".
  savePanel_->setNameFilter(QStringLiteral("%1 (*.%1)").arg(name));
  savePanel_->setDefaultSuffix(name);
}

void SavePanelAccessoryView::updateViewLayout() {
  // The popup is centred and the label hangs off its left edge: at a width of 400 the popup starts
  // at (400 - 260) / 2 = 70 and the label at 70 - 9 - 50 = 11.
  popupFrame_.moveTopLeft(QPointF((bounds().width() - popupFrame_.width()) / 2, kRowY));
  labelFrame_.moveTopLeft(QPointF(popupFrame_.x() - kLabelGap - labelFrame_.width(), kRowY));
  place(fileTypePopupButton_, popupFrame_);
  place(fileTypeTextField_, labelFrame_);
}

void SavePanelAccessoryView::resizeSubviewsWithOldSize(const QSizeF& oldBoundsSize) {
  View::resizeSubviewsWithOldSize(oldBoundsSize);
  updateViewLayout();
}

void SavePanelAccessoryView::place(QWidget* widget, const QRectF& rect) {
  // Frames are kept in view coordinates and mapped to widget coordinates only here.
  widget->setGeometry(transformToWidget().mapRect(rect).toRect());
}
