#pragma once
// The base of every annotation on the canvas: a box given by a centre, a size and a rotation,
// with the transforms between canvas coordinates (points, y up) and item-local coordinates
// (origin at the centre, axes turned by `degrees`), the style, the selection and gesture
// state, and the flags that tell the canvas which gestures the item accepts.
//
// Items are built in two phases: construct, then init() (see create()), so the base
// initialiser's calls to setStrokeWidth() and transformDidChange() reach the kind's overrides.
// A kind overrides what it draws and how it is hit; the base reports no hit and draws only
// its corner dots. Main thread only.
#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <memory>

#include "platform/graphics/BezierPath.h"
#include "platform/graphics/Image.h"

class QPainter;
class QWidget;

// Selection state of an item.
enum EditStatus : quint64 { EditStatusNormal = 0, EditStatusSelected = 1 };

// The gesture that the next drags perform on an item.
enum EditType : quint64 {
  EditTypeNone = 0,
  EditTypeMove = 1,
  EditTypeResize = 2,
  EditTypeRotate = 3,
  EditTypeDrawPath = 4,
  EditTypeEditText = 5,
  EditTypeResizeText = 6,
  EditTypeResizeHorizontal = 7,
  EditTypeResizeVertical = 8,
  EditTypeToggle = 9,
};

// Which special family a kind belongs to: stickers, text items, notes and tags (tag and
// location) answer a few of the canvas's questions below differently (the defaults read the
// family); every other kind is Plain. Text, Note and Tag are the text-bearing families.
enum class ItemFamily { Plain, Sticker, Text, Note, Tag };

// A range of characters in a text-bearing item.
struct TextRange {
  qsizetype location = 0;
  qsizetype length = 0;
};

class EditableItem : public std::enable_shared_from_this<EditableItem> {
 public:
  EditableItem();
  virtual ~EditableItem();
  EditableItem(const EditableItem&) = delete;
  EditableItem& operator=(const EditableItem&) = delete;

  // Constructs a T and runs its init(center, size).
  template <class T>
  static std::shared_ptr<T> create(const QPointF& center, const QSizeF& size) {
    auto item = std::make_shared<T>();
    item->init(center, size);
    return item;
  }

  // The one initialiser of the base; a kind's override calls it first, then sets its flags.
  virtual void init(const QPointF& center, const QSizeF& size);
  // A constructed, not yet initialised item of the same class. Every kind overrides it.
  virtual std::shared_ptr<EditableItem> createSameKind() const;
  // A full copy: an item of the same kind initialised with this centre and size, then the
  // style, geometry, some flags and the transforms. Kinds with state of their own extend it.
  // The copy's derived geometry is rebuilt by its next move (paste always moves it).
  virtual std::shared_ptr<EditableItem> copy() const;

  // --- what the canvas asks of a kind -------------------------------------------------
  virtual ItemFamily family() const { return ItemFamily::Plain; }
  bool isTextViewBase() const;
  // Blur and mosaic kinds: kept at the bottom of the stack.
  virtual bool isBackground() const { return false; }
  // Placed by a single click instead of being dragged out.
  virtual bool isClickUseable() const { return false; }
  // The tool strip's style settings that follow the item: posted when it is selected, and
  // when its text is being edited.
  struct StyleSettings {
    bool strokeWidth = false;
    bool strokeColor = false;
  };
  virtual StyleSettings selectedStyleSettings() const;
  virtual StyleSettings editingStyleSettings() const;
  // Placed with a click, it joins the stack at once (when valid); other text-bearing kinds
  // join when their first editing ends.
  virtual bool joinsStackWhenPlaced() const;
  // A press beside the selected item only deselects it; for other kinds it also starts the
  // tool there.
  virtual bool pressBesideOnlyDeselects() const;
  // The gesture that the side dots of the width start.
  virtual EditType horizontalResizeType() const;

  // --- geometry -----------------------------------------------------------------------
  virtual double reactiveWidth() const;
  // Called after every change of centre, size, rotation or stroke width.
  virtual void transformDidChange() {}
  // Local to canvas, in place: rotation, then translation. Returns the same path.
  QPainterPath& applyTransform(QPainterPath& path) const;
  platform::BezierPath& applyTransform(platform::BezierPath& path) const;
  void updateMoveTransform();
  void updateRotateTransform();
  virtual QRectF bounds() const;
  QPointF convertPointIn(const QPointF& canvasPoint) const;
  QPointF convertPointOut(const QPointF& localPoint) const;

  // --- hit tests: local points; an out point is written only when given ----------------
  virtual bool mouseHitGraph(const QPointF& local) const;
  virtual bool mouseHitReverseDots(const QPointF& local) const;
  virtual bool mouseHitResizeDots(const QPointF& local, QPointF* fixedPoint);
  virtual bool mouseHitHorizontalResizeDots(const QPointF& local, QPointF* fixedPoint);
  virtual bool mouseHitVerticalResizeDots(const QPointF& local, QPointF* fixedPoint);
  virtual bool mouseHitRotateDots(const QPointF& local) const;
  virtual bool mouseHitTextThemeDots(const QPointF& local) const;

  // --- drawing, into a painter in canvas coordinates ---------------------------------
  virtual void drawGraph(QPainter& painter);
  virtual void drawBorder(QPainter& painter);
  virtual void drawResizeDots(QPainter& painter);
  virtual void drawRotateDots(QPainter& painter);
  static QRectF dotRect(const QPointF& point, double radius);

  // --- gestures -----------------------------------------------------------------------
  virtual void move(const QPointF& delta);
  void moveToPoint(const QPointF& point);
  static QRectF rectOfPoint1(const QPointF& point1, const QPointF& point2);
  virtual void resize(const QPointF& center, const QSizeF& size);
  // The two-point resize; kinds whose box carries more state (a text box's font) replay their
  // own resize undo here.
  virtual void resize();
  virtual void resizeTextItem();
  virtual void horizontalResize();
  virtual void verticalResize();
  // A scale about the centre towards the pointer (canvas coordinates): the new size, and the
  // scale itself, which also puts the resize points on the new corners.
  virtual QSizeF scaledSize(const QPointF& pointer) const;
  void scaleToPoint(const QPointF& pointer);
  void rotateToDegrees(double degrees);
  void rotate();
  virtual QPointF nearestPointWithPoint(const QPointF& anchor, const QPointF& point) const;
  virtual void addPoint(const QPointF& point);
  virtual void setBeginPoint(const QPointF& point);
  virtual bool isValid() const;
  // Puts the resize points on two opposite corners of the box as it now stands, so that a
  // later two-point resize through them (a resize undo) reproduces the current centre and
  // size. Called after rotations and when an item is placed by a click.
  void alignResizePointsWithCorners();

  // --- toggles and text, answered by the kinds that have them ------------------------
  virtual void changeTheme() {}
  virtual void reverse() {}
  virtual QWidget* textView() const { return nullptr; }
  virtual QString selectedText() const { return {}; }
  virtual TextRange selectedRange() const { return {}; }
  // Takes the range's text out of the item and returns it.
  virtual QString clippingStringWithRange(const TextRange&) { return {}; }
  virtual void insertText(const QString&) {}
  virtual void insertTextToLocation(const QString&, qsizetype) {}
  virtual void selectAll() {}

  // --- properties ---------------------------------------------------------------------
  bool supportMove() const { return supportMove_; }
  void setSupportMove(bool v) { supportMove_ = v; }
  bool supportResize() const { return supportResize_; }
  void setSupportResize(bool v) { supportResize_ = v; }
  bool supportScale() const { return supportScale_; }
  void setSupportScale(bool v) { supportScale_ = v; }
  bool supportReverse() const { return supportReverse_; }
  void setSupportReverse(bool v) { supportReverse_ = v; }
  bool supportTheme() const { return supportTheme_; }
  void setSupportTheme(bool v) { supportTheme_ = v; }
  bool supportRotate() const { return supportRotate_; }
  void setSupportRotate(bool v) { supportRotate_ = v; }
  bool supportShift() const { return supportShift_; }
  void setSupportShift(bool v) { supportShift_ = v; }

  // An invalid colour is "none".
  QColor strokeColor() const { return strokeColor_; }
  virtual void setStrokeColor(const QColor& color) { strokeColor_ = color; }
  double strokeWidth() const { return strokeWidth_; }
  virtual void setStrokeWidth(double width) { strokeWidth_ = width; }
  QColor borderColor() const { return borderColor_; }
  void setBorderColor(const QColor& color) { borderColor_ = color; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width; }
  double degrees() const { return degrees_; }
  void setDegrees(double degrees) { degrees_ = degrees; }
  EditStatus editStatus() const { return editStatus_; }
  void setEditStatus(EditStatus status) { editStatus_ = status; }
  EditType editType() const { return editType_; }
  virtual void setEditType(EditType type) { editType_ = type; }
  double resizeDotRadius() const { return resizeDotRadius_; }
  void setResizeDotRadius(double r) { resizeDotRadius_ = r; }
  const platform::Image& resizeDotImage() const { return resizeDotImage_; }
  void setResizeDotImage(const platform::Image& image) { resizeDotImage_ = image; }
  const platform::Image& resizeTextDotImage() const { return resizeTextDotImage_; }
  void setResizeTextDotImage(const platform::Image& image) { resizeTextDotImage_ = image; }
  double rotateDotRadius() const { return rotateDotRadius_; }
  void setRotateDotRadius(double r) { rotateDotRadius_ = r; }
  const QTransform& moveTransform() const { return moveTransform_; }
  void setMoveTransform(const QTransform& t) { moveTransform_ = t; }
  const QTransform& rotateTransform() const { return rotateTransform_; }
  void setRotateTransform(const QTransform& t) { rotateTransform_ = t; }
  const QTransform& reverseMoveTransform() const { return reverseMoveTransform_; }
  void setReverseMoveTransform(const QTransform& t) { reverseMoveTransform_ = t; }
  const QTransform& reverseRotateTransform() const { return reverseRotateTransform_; }
  void setReverseRotateTransform(const QTransform& t) { reverseRotateTransform_ = t; }
  // The bare accessors of centre, size and degrees change neither the transforms nor the
  // kind's geometry; the operations above do both.
  QPointF center() const { return center_; }
  void setCenter(const QPointF& c) { center_ = c; }
  virtual QSizeF size() const { return size_; }
  void setSize(const QSizeF& s) { size_ = s; }
  QPointF resizeFixedPoint() const { return resizeFixedPoint_; }
  void setResizeFixedPoint(const QPointF& p) { resizeFixedPoint_ = p; }
  QPointF resizeChangePoint() const { return resizeChangePoint_; }
  void setResizeChangePoint(const QPointF& p) { resizeChangePoint_ = p; }
  QPointF rotatePoint0() const { return rotatePoint0_; }
  void setRotatePoint0(const QPointF& p) { rotatePoint0_ = p; }
  QPointF rotatePoint1() const { return rotatePoint1_; }
  void setRotatePoint1(const QPointF& p) { rotatePoint1_ = p; }

  // The class-wide Shift-key flag, set by the canvas's Shift monitor and read by the kinds
  // that snap to 45-degree steps.
  static void setShiftKeyState(bool down);
  static bool shiftIsDown();

 protected:
  // The corner-dot and corner-zone tests shared by the box-shaped kinds.
  bool hitCornerDots(const QPointF& local, double radius, QPointF* fixedPoint,
                     QPointF* grabbedCorner = nullptr) const;
  // The resize-dot test of the box kinds. A press (an out location) also makes the grabbed
  // corner the change point, so the two resize points stay on opposite corners of the box
  // when the press ends without a drag, and a later resize undo replays the true box.
  bool hitResizeCorner(const QPointF& local, QPointF* fixedPoint);
  // Saves the painter and moves it into local coordinates (centre, then rotation).
  void enterLocalCoordinates(QPainter& painter) const;

 private:
  bool supportMove_ = true;
  bool supportResize_ = true;
  bool supportScale_ = false;
  bool supportReverse_ = false;
  bool supportTheme_ = false;
  bool supportRotate_ = true;
  bool supportShift_ = false;
  QColor strokeColor_;
  double strokeWidth_ = 8;
  QColor borderColor_;
  double borderWidth_ = 2;
  double degrees_ = 0;
  EditStatus editStatus_ = EditStatusNormal;
  EditType editType_ = EditTypeNone;
  double resizeDotRadius_ = 4;
  platform::Image resizeDotImage_;
  platform::Image resizeTextDotImage_;
  double rotateDotRadius_ = 12;
  QTransform moveTransform_;
  QTransform rotateTransform_;
  QTransform reverseMoveTransform_;
  QTransform reverseRotateTransform_;
  QPointF center_;
  QSizeF size_;
  QPointF resizeFixedPoint_;
  QPointF resizeChangePoint_;
  QPointF rotatePoint0_;
  QPointF rotatePoint1_;
};
