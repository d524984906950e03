#pragma once
// The tool strip's custom-drawn buttons. Each draws itself from images chosen by its type,
// shows whether it is pressed (isClicked) or the strip's current choice (isSelected), and sends
// its action itself: tool, colour and stroke-width buttons act on mouse-down, the crop button
// on mouse-up inside it. A box button (it has a parent button) draws only pressed or normal
// and tells its box to close when released. Main thread only.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <functional>

#include "editwindow/toolstrip/WeakObject.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

class QColorDialog;

class ToolbarButton : public platform::View {
  Q_OBJECT
 public:
  using Action = std::function<void(ToolbarButton*)>;

  explicit ToolbarButton(const QRectF& frame = QRectF());

  bool isClicked() const { return isClicked_; }
  virtual void setIsClicked(bool clicked);
  bool isSelected() const { return isSelected_; }
  void setIsSelected(bool selected);
  qint64 type() const { return type_; }
  virtual void setType(qint64 type);

  platform::Image activeImage() const { return activeImage_; }
  platform::Image normalImage() const { return normalImage_; }
  platform::Image selectedBottomImage() const { return selectedBottomImage_; }
  static platform::Image clickedBottomImage();
  virtual platform::Image activeImageOfType(qint64) const { return {}; }
  virtual platform::Image normalImageOfType(qint64) const { return {}; }

  ToolbarButton* parentButton() const { return parentButton_.data(); }
  void setParentButton(ToolbarButton* parent) { parentButton_ = parent; }

  // A disabled button draws washed out and ignores the mouse. (Hides QWidget's pair, which
  // would also keep the events from the window's routing.)
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);

  void setAction(Action action) { action_ = std::move(action); }
  // Sends the action with this button as sender; nothing without an action.
  void sendAction();

  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
  // Marks pressed and acts when the press lies in the bounds; the release unmarks (and acts
  // instead, for buttons that act on release).
  void mouseDown(const platform::Event& event) override;
  void mouseUp(const platform::Event& event) override;

 protected:
  // The normal image's size centred in r, its origin rounded down to whole points.
  QRectF imageRect(const QRectF& r) const;
  bool inBounds(const platform::Event& event) const;
  void setActiveImage(const platform::Image& image) { activeImage_ = image; }
  void setNormalImage(const platform::Image& image) { normalImage_ = image; }
  void setSelectedBottomImage(const platform::Image& image) { selectedBottomImage_ = image; }
  void setActsOnRelease(bool v) { actsOnRelease_ = v; }

 private:
  bool isClicked_ = false;
  bool isSelected_ = false;
  bool enabled_ = true;
  bool actsOnRelease_ = false;
  platform::Image activeImage_, normalImage_, selectedBottomImage_;
  qint64 type_ = 0;
  QPointer<ToolbarButton> parentButton_;
  Action action_;
};

// The eight tool buttons of the strip; their images and tool tip follow the type.
class ToolbarGraphButton : public ToolbarButton {
  Q_OBJECT
 public:
  explicit ToolbarGraphButton(const QRectF& frame = QRectF());
  void setType(qint64 type) override;
  platform::Image activeImageOfType(qint64 type) const override;
  platform::Image normalImageOfType(qint64 type) const override;
  // The image name stem of a type ("rect", "pen", ...); empty when the type has none.
  static QString imageStemOfType(qint64 type);
  static QString toolTipOfType(qint64 type);
};

class ToolBoxGraphButtonDelegate {
 public:
  virtual ~ToolBoxGraphButtonDelegate() = default;
  virtual void closeBoxView() {}
};

// A button of a tool box: box images, and the release closes the box.
class ToolBoxGraphButton : public ToolbarGraphButton {
  Q_OBJECT
 public:
  ToolBoxGraphButton();
  platform::Image activeImageOfType(qint64 type) const override;
  platform::Image normalImageOfType(qint64 type) const override;
  // Held weakly: a delegate that is a QObject is forgotten when destroyed.
  void setDelegate(ToolBoxGraphButtonDelegate* delegate);
  ToolBoxGraphButtonDelegate* delegate() const;
  void mouseUp(const platform::Event& event) override;

 private:
  WeakObject<ToolBoxGraphButtonDelegate> delegate_;
};

// Stands for the platform's colour well: a colour, an action, and the colour dialog it opens.
// A colour chosen in the dialog becomes the well's colour and sends the action.
class ColorWell : public QObject {
  Q_OBJECT
 public:
  QColor color() const { return color_; }
  void setColor(const QColor& color) { color_ = color; }
  void setAction(std::function<void(ColorWell*)> action) { action_ = std::move(action); }
  // Opens the colour dialog (one for the whole application) bound to this well.
  void performClick(QWidget* parent);
  static QColorDialog* openDialog();

 private:
  QColor color_;
  std::function<void(ColorWell*)> action_;
};

// The colour button: a swatch of the current colour; the colour well stands behind it.
class ToolbarColorButton : public ToolbarButton {
  Q_OBJECT
 public:
  explicit ToolbarColorButton(const QRectF& frame = QRectF());
  ColorWell* colorWell();
  QColor color();
  void setColor(const QColor& color);
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  ColorWell* colorWell_ = nullptr;
};

// The stroke-width button: a ring with a dot whose size shows the width.
class ToolbarStrokeWidthButton : public ToolbarButton {
  Q_OBJECT
 public:
  explicit ToolbarStrokeWidthButton(const QRectF& frame = QRectF());
  float strokeWidth() const { return strokeWidth_; }
  void setStrokeWidth(float width);
  double sideLengthOfStrokeWidth() const;
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  float strokeWidth_ = 0;
};

// The crop toggle: acts on release inside it, so a press dragged away changes nothing.
class ToolbarCutButton : public ToolbarButton {
  Q_OBJECT
 public:
  explicit ToolbarCutButton(const QRectF& frame = QRectF());
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;
};

// The feedback button: its title in black at alpha 0.3; acts on release inside it.
class ToolbarTitleButton : public ToolbarButton {
  Q_OBJECT
 public:
  ToolbarTitleButton(const QRectF& frame, const QString& title);
  QString title() const { return title_; }
  void drawRect(QPainter& painter, const QRectF& dirtyRect) override;

 private:
  QString title_;
};
