/*
 * Draws one row of the sticker list and switches it between idle, downloading, failed and
 * downloaded. A press on the button hides it and passes the row's index to the delegate;
 * setProgress then creates the ring on demand, and the ring's animationDidFinish removes it and
 * brings the button back. The description label has two uses, the description or a failure reason,
 * with desc_ and failure_ deciding which is shown.
 */
#include "stickers/SPTableItemView.h"

#include <QPainter>

namespace {

QLabel* makeLabel(QWidget* parent, int pixelSize, const char* colour) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  label->setFont(font);
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent").arg(QLatin1String(colour)));
  // Keeps the text from being selected and, with the focus policy below, keeps the label out of
  // keyboard navigation.
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  label->setFocusPolicy(Qt::NoFocus);
  return label;
}

}  // namespace

SPTableItemView::SPTableItemView(QWidget* parent) : QWidget(parent) {
  resize(kWidth, kHeight);
  imageView_ = new QLabel(this);
  imageView_->setGeometry(frame(10, 8, 55, 55));
  // Stretches the pixmap to 55 x 55 whatever its proportions.
  imageView_->setScaledContents(true);
  titleLable_ = makeLabel(this, 16, "#191919");
  titleLable_->setGeometry(frame(75, 38, 110, 17));
  descLable_ = makeLabel(this, 12, "#8a8a8a");
  descLable_->setGeometry(frame(75, 18, 110, 15));
  downloadButton_ = new QPushButton(this);
  downloadButton_->setGeometry(frame(200, 25, 60, 22));
  QObject::connect(downloadButton_, &QPushButton::clicked, this, [this] { downloadButtonAction(); });
}

void SPTableItemView::setDownloaded(bool downloaded) {
  downloaded_ = downloaded;
  downloadButton_->setText(downloaded ? QStringLiteral("已下载") : QStringLiteral("下载"));
  downloadButton_->setEnabled(!downloaded);
}

void SPTableItemView::setImage(const platform::Image& image) {
  if (image.isNull()) return;
  QPixmap pixmap = QPixmap::fromImage(image.qimage());
  pixmap.setDevicePixelRatio(image.scale());
  imageView_->setPixmap(pixmap);
}

void SPTableItemView::setTitle(const QString& title) {
  if (!title.isNull()) titleLable_->setText(title);
}

void SPTableItemView::setDesc(const QString& desc) {
  if (desc.isNull()) return;
  desc_ = desc;
  // While a failure is showing, the new text is only stored; showFailure with an empty string puts
  // it on the label later.
  if (failure_.isEmpty()) descLable_->setText(desc);
}

void SPTableItemView::showFailure(const QString& failure) {
  failure_ = failure;
  descLable_->setStyleSheet(QStringLiteral("color: %1; background: transparent").arg(failure.isEmpty() ? "#8a8a8a" : "#e0245e"));
  descLable_->setText(failure.isEmpty() ? desc_
                                        : descLable_->fontMetrics().elidedText(failure, Qt::ElideRight, descLable_->width()));
  descLable_->setToolTip(failure);
}

void SPTableItemView::setProgress(float p) {
  if (!loadingView_) {
    loadingView_ = new LoadingView(this);
    // Centred on the button it stands in for: 219 + 11 and 200 + 30 are both 230, with the same y
    // and height.
    loadingView_->setGeometry(frame(219, 25, 22, 22));
    loadingView_->setLineWith(2.0f);
    loadingView_->setDelegate(this);
    loadingView_->show();
  }
  loadingView_->setProgress(p);
}

void SPTableItemView::downloadButtonAction() {
  if (hasDownloaded() || !delegate_) return;
  showFailure(QString());
  // Hidden before the delegate is called: if the delegate ends the download at once and
  // animationDidFinish shows the button, a later hide would undo that.
  downloadButton_->hide();
  delegate_->downloadStickersWithIndex(index_);
}

void SPTableItemView::animationDidFinish() {
  if (loadingView_) {
    LoadingView* ring = loadingView_;
    loadingView_ = nullptr;
    ring->hide();
    // Deferred because the ring itself may be calling this method as its delegate.
    ring->deleteLater();
  }
  downloadButton_->show();
  update();
}

void SPTableRowView::paintEvent(QPaintEvent*) {
  if (!clicked_) return;
  QPainter painter(this);
  // 0.08 * 255 = 20.4, rounded to an alpha of 20, a faint darkening over the row's 274 x 72 area.
  painter.fillRect(QRect(0, 0, SPTableItemView::kWidth, SPTableItemView::kHeight), QColor(0, 0, 0, qRound(0.08 * 255)));
}
