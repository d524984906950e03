#pragma once
// Elements of other applications' accessibility trees, reached over the AT-SPI2 bus, with
// the attribute vocabulary the capture code speaks ("AXRole", "AXPosition", "AXValue"...).
//
// Positions and sizes are points in window-list coordinates (top left of the first display,
// y down), like the window list. A scroll bar's "AXValue" is its position as a fraction
// from 0 to 1 of its range; "AXMinValue" and "AXMaxValue" are the range's ends in the
// toolkit's own units (equal when there is nothing to scroll).
#include <QList>
#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>

namespace platform::a11y {

enum class AXError {
  Success = 0,
  Failure,
  IllegalArgument,
  InvalidElement,          // null, gone, or an unknown application
  AttributeUnsupported,
  ActionUnsupported,
  CannotComplete,          // no accessibility bus or the application did not answer
  NoValue,
};

// A range value ("AXSelectedTextRange" and the like).
struct Range {
  qint64 location = 0;
  qint64 length = 0;
  bool operator==(const Range&) const = default;
};

class Element {
 public:
  Element() = default;  // the null element
  // The application element of a process. Resolved on first use, so making one costs
  // nothing.
  static Element application(qint32 pid);
  // An object on the accessibility bus.
  static Element fromObject(const QString& service, const QString& path);

  bool isNull() const { return !d_; }
  bool operator==(const Element& other) const;
  bool operator!=(const Element& other) const { return !(*this == other); }
  // Bus name and object path; empty while an application is unresolved or unknown.
  QString service() const;
  QString path() const;

  AXError pid(qint32* pid) const;
  AXError attributeNames(QStringList* names) const;
  // Values: QString, bool, double, QPointF (point), QSizeF (size), QRectF (rect), Range,
  // Element, QVariantList of Element. Besides the usual names: "AXScrollArea" is the role of
  // the scroll-pane role, of any element whose own subtree holds a showing scroll bar
  // ("AXVerticalScrollBar", "AXHorizontalScrollBar"), and of an item view whose cells reach
  // past its extents; "AXContentOrigin" (a point) is where a
  // text's first character or a table's, list's or tree's first cell stands now, which
  // follows the content as it scrolls.
  AXError attributeValue(const QString& attribute, QVariant* value) const;
  AXError isAttributeSettable(const QString& attribute, bool* settable) const;
  AXError setAttributeValue(const QString& attribute, const QVariant& value) const;
  AXError actionNames(QStringList* names) const;
  AXError actionDescription(const QString& action, QString* description) const;
  AXError performAction(const QString& action) const;
  // The deepest element of this application at a point (window-list coordinates).
  AXError elementAtPosition(float x, float y, Element* element) const;
  // For an item view whose toolkit keeps its scroll bar of that orientation out of the tree
  // (Qt's): finds it by turning the wheel one notch over one of its cells, over the program's
  // top-level window `topLevelWindow`, and puts the content back where it stood. From then on
  // the bar is this element's ("AXVerticalScrollBar", "AXHorizontalScrollBar"). Success when
  // the bar is known; NoValue when the view shows all there is that way; CannotComplete when
  // it has more but no bar answered (no wheel reaches it, or it does not move).
  AXError revealScrollBar(bool vertical, quint32 topLevelWindow) const;

 private:
  std::optional<uint> cachedRole() const;
  QStringList cachedInterfaces() const;
  Element cachedScrollBar(bool vertical) const;
  bool cachedOverflows(bool vertical) const;
  bool cachedIsScrollArea() const;

  struct Data;
  std::shared_ptr<Data> d_;
};

// Bounds the accessibility calls this thread makes while it lives: together they take at most
// that long; once it is spent, calls fail at once as not answering. For the look-ups made while
// the pointer moves, which must not hold the screen up. Scopes nest; the tighter end holds.
class CallBudget {
 public:
  explicit CallBudget(int milliseconds);
  ~CallBudget();
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;
  bool isSpent() const;

 private:
  qint64 previousEnd_;
};

// The session's accessibility switch (org.a11y.Status IsEnabled): applications expose their
// trees when it is on.
bool isAPIEnabled();
// Whether this process can reach the accessibility bus at all. There is no per-process
// permission on Linux: a reachable bus is trust.
bool isProcessTrusted();
// Whether some application besides this process has joined the accessibility bus: a bus that
// a session bus started on demand, with nobody's switch on, holds none. False without a bus.
bool hasOtherApplications();
// The processes whose applications have joined the accessibility bus; empty without a bus.
QList<qint32> applicationPids();
// The name of our connection to the accessibility bus, for QDBusConnection(name); the
// connection exists once something has reached the bus.
QString busConnectionName();

// Seconds a call waits for an application before it counts as not answering.
inline constexpr int kCallTimeoutMs = 1500;

}  // namespace platform::a11y

Q_DECLARE_METATYPE(platform::a11y::Element)
Q_DECLARE_METATYPE(platform::a11y::Range)
