/*
 * Keeps two scales apart: slider position and zoom both run from 0.5 to 2.0, but position 1.25,
 * the middle of the track, stands for zoom 1.0. setValue() stores the exact zoom and moves the
 * knob through positionOfZoom(), while value() reads the knob back through zoomOfPosition() and so
 * carries its rounding to thousandths. updateUI() takes the label's place from the knob but its
 * text and the button states from the stored zoom, so it has to follow setValue(); before that the
 * stored zoom is 0.
 */
#include "editwindow/titlebar/ScaleSlider.h"

#include <QPainter>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cmath>

#include "editwindow/titlebar/TitlebarImages.h"

namespace {
constexpr double m = ScaleSlider::kMinValue;
constexpr double M = ScaleSlider::kMaxValue;
constexpr double d = ScaleSlider::kSliderDefaultValue;
constexpr int kButton = 16;
constexpr int kRowY = 8;     // from the bottom
constexpr int kLabelY = 20;  // from the bottom
constexpr int kLabelWidth = 50;
constexpr int kLabelHeight = 14;

QPushButton* imageButton(QWidget* parent, const QString& image) {
  auto* b = new QPushButton(parent);
  b->setFlat(true);
  b->setFocusPolicy(Qt::NoFocus);
  b->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"));
  b->setIcon(TitlebarImages::icon(image));
  b->setIconSize(QSize(kButton, kButton));
  return b;
}
}  // namespace

// --- LinerSlider -------------------------------------------------------------------------------------

LinerSlider::LinerSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setRange(int(m * 1000), int(M * 1000));
  setPageStep(500);
  setFocusPolicy(Qt::NoFocus);
}

void LinerSlider::setPosition(double p) { setValue(int(std::lround(std::clamp(p, m, M) * 1000))); }

void LinerSlider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const platform::Image track = TitlebarImages::named(QStringLiteral("sliderbar_normal"));
  const platform::Image fill =
      TitlebarImages::named(isEnabled() ? QStringLiteral("sliderbar_active") : QStringLiteral("sliderbar_disable"));
  const platform::Image knob = TitlebarImages::named(QStringLiteral("sliderknob"));
  const double w = width(), h = height();
  const QSizeF ts = track.size();
  // The track's origin in the model's y-up terms, then the same row in widget terms.
  const double x = std::floor((w - ts.width()) / 2 + 1.5);
  const double yUp = std::floor((h - ts.height()) / 2);
  // Flooring from the bottom puts an odd leftover point above the track: height 16 with a 5-point
  // track gives yUp 5 and top 6, where flooring from the top would give 5.
  const double top = h - yUp - ts.height();
  const double trackWidth = ts.width() - 2.5;
  if (!track.isNull()) painter.drawImage(QRectF(x, top, trackWidth, ts.height()), track.qimage());
  // Maps 0.5..2.0 to 0..trackWidth, so position 1.25 fills half. The source rectangle is cropped
  // in step, which uncovers the fill image from the left instead of squeezing it.
  const double filled = (position() - 0.5) * trackWidth / 1.5;
  if (!fill.isNull() && filled > 0) {
    const QImage& px = fill.qimage();
    painter.drawImage(QRectF(x, top, filled, ts.height()), px,
                      QRectF(0, 0, px.width() * filled / std::max(1.0, ts.width()), px.height()));
  }
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
  if (!knob.isNull()) {
    const QSizeF ks = knob.size();
    // QRect::center() names a whole pixel, so 0.5 moves to that pixel's middle before half the
    // knob is subtracted.
    painter.drawImage(QRectF(handle.center().x() + 0.5 - ks.width() / 2, handle.center().y() + 0.5 - ks.height() / 2,
                             ks.width(), ks.height()),
                      knob.qimage());
  }
}

// --- ScaleSlider ---------------------------------------------------------------------------------------

ScaleSlider::ScaleSlider(const QRect& frame, QWidget* parent) : QWidget(parent) {
  setGeometry(frame);
  const int W = frame.width(), H = frame.height();
  const int i = 0;
  slider_ = new LinerSlider(this);
  slider_->setGeometry(i + kButton, H - kRowY - kButton, W - 2 * kButton - i, kButton);
  slider_->setPosition(kSliderDefaultValue);
  valueLabel_ = new QLabel(this);
  valueLabel_->setGeometry(0, H - kLabelY - kLabelHeight, kLabelWidth, kLabelHeight);
  valueLabel_->setAlignment(Qt::AlignCenter);
  QFont font;
  font.setPixelSize(9);
  valueLabel_->setFont(font);
  valueLabel_->setStyleSheet(QStringLiteral("QLabel { color: #404040; background: transparent; border: none; }"));
  valueLabel_->hide();
  minButton_ = imageButton(this, QStringLiteral("scale_min_normal"));
  minButton_->setGeometry(i, H - kRowY - kButton, kButton, kButton);
  maxButton_ = imageButton(this, QStringLiteral("scale_max_normal"));
  maxButton_->setGeometry(W - kButton, H - kRowY - kButton, kButton, kButton);
  setAttribute(Qt::WA_Hover);
}

double ScaleSlider::zoomOfPosition(double p) {
  return p <= d ? m + (p - m) / (d - m) * (1 - m) : 1 + (p - d) / (M - d) * (M - 1);
}

double ScaleSlider::positionOfZoom(double z) {
  return z <= 1 ? m + (d - m) / (1 - m) * (z - m) : d + (z - 1) * (M - d) / (M - 1);
}

double ScaleSlider::value() const { return zoomOfPosition(slider_->position()); }

void ScaleSlider::setValue(double zoom) {
  realValue_ = zoom;
  slider_->setPosition(positionOfZoom(zoom));
}

void ScaleSlider::updateUI() {
  const double f = (slider_->position() - m) / (M - m);
  const QRect s = slider_->geometry();
  // The label's centre runs from 10 points inside one slider end to 10 inside the other. With the
  // slider at x 16, 100 wide and half way: 16 + 10 + 40 - 25 = 41.
  const double x = s.x() + 10 + f * (s.width() - 20) - valueLabel_->width() / 2.0;
  valueLabel_->move(int(std::floor(x)), valueLabel_->y());
  // Between 0.99 and 1.01 a word replaces the number. Otherwise the added 0.001 guards the
  // truncation: 0.57 * 100 can come out just below 57 and would print 56.
  const bool fits = realValue_ > 0.99 && realValue_ < 1.01;
  valueLabel_->setText(fits ? QStringLiteral("合适")
                            : QString::asprintf("%2d%%", int(100 * (realValue_ + 0.001))));
  const double r = fits ? realValue_ : realValue_ + 0.001;
  setMaxButtonEnable(r < M - 0.001);
  setMinButtonEnable(r > m + 0.001);
}

double ScaleSlider::largerStepFactor() const { return std::min(value() + 0.1, M); }

double ScaleSlider::smallerStepFactor() const { return std::max(value() - 0.1, m); }

// Jumps between the stops 0.5, 1.0 and 2.0: 0.8 goes to 1.0, exactly 1.0 goes to 2.0.
// smallerFactor() mirrors it.
double ScaleSlider::largerFactor() const { return value() < 1 ? 1.0 : 2.0; }

double ScaleSlider::smallerFactor() const { return value() > 1 ? 1.0 : 0.5; }

void ScaleSlider::setEnable(bool enable) {
  // An unchanged state returns early, so the buttons keep what updateUI() gave them. Turning on
  // derives them from the knob, which may already stand at a limit.
  if (enable == enable_) return;
  if (enable) {
    slider_->setEnabled(true);
    setMaxButtonEnable(slider_->position() < M - 0.001);
    setMinButtonEnable(slider_->position() > m + 0.001);
  } else {
    slider_->setEnabled(false);
    setMaxButtonEnable(false);
    setMinButtonEnable(false);
  }
  enable_ = enable;
}

void ScaleSlider::setMinButtonEnable(bool enable) {
  minButton_->setIcon(TitlebarImages::icon(enable ? QStringLiteral("scale_min_normal") : QStringLiteral("scale_min_disable")));
  minButton_->setEnabled(enable);
}

void ScaleSlider::setMaxButtonEnable(bool enable) {
  maxButton_->setIcon(TitlebarImages::icon(enable ? QStringLiteral("scale_max_normal") : QStringLiteral("scale_max_disable")));
  maxButton_->setEnabled(enable);
}

void ScaleSlider::enterEvent(QEnterEvent*) { valueLabel_->show(); }

void ScaleSlider::leaveEvent(QEvent*) { valueLabel_->hide(); }
