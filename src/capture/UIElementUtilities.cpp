/*
 * Wraps calls on accessibility elements so that callers get plain values instead of error codes,
 * and answers whether accessibility can be used. Reads by attribute name go through
 * valueOfAttribute, and the role, title, parent, enabled and frame helpers convert the variant it
 * returns. The support answer comes from a monitor shared by the whole process once one is
 * installed, and from a direct query before that. Installing also hands the same check to the
 * settings, so both sides agree. The last group of helpers turns coordinates over between y-down
 * and y-up, using the current displays.
 */
#include "capture/UIElementUtilities.h"

#include <atomic>
#include <cstdio>

#include "platform/x11/Desktop.h"
#include "platform/a11y/SupportMonitor.h"
#include "settings/PreferencesWindowController.h"
#include "settings/Setting.h"

using platform::a11y::AXError;
using platform::a11y::Range;

namespace {

// Either answer is enough; the second is asked only when the first is no.
bool askTheBus() { return platform::a11y::isAPIEnabled() || platform::a11y::isProcessTrusted(); }

// Null until installed. Atomic because worker threads read it while another thread may be storing
// it.
std::atomic<platform::a11y::SupportMonitor*> installedMonitor{nullptr};

}  // namespace

bool UIElementUtilities::isSupport() {
  // Loaded once, so the pointer tested is the pointer used.
  platform::a11y::SupportMonitor* monitor = installedMonitor.load();
  return monitor ? monitor->isSupported() : askTheBus();
}

void UIElementUtilities::installAsAccessibilityCheck() {
  if (!installedMonitor.load()) {
    // Lives as long as the program: the scroll engine asks from its workers until the end.
    auto* monitor = new platform::a11y::SupportMonitor(&askTheBus);
    // Set before the pointer is stored below, so no other thread can reach a monitor that lacks
    // its callback. Only a loss of support is acted on; a gain switches nothing on.
    monitor->onChange = [](bool supported) {
      if (supported) return;
      // A withdrawn trust clears the stored switch now, not at the next menu.
      Setting::sharedInstance()->isScrollCaptureEnabled();
      if (PreferencesWindowController::exist()) {
        PreferencesWindowController* c = PreferencesWindowController::sharedInstance();
        c->scrollCaptureEnabledButton()->setChecked(false);
        c->enableScrollCapture();
      }
    };
    installedMonitor.store(monitor);
  }
  // Stands outside the condition: a repeated call keeps the existing monitor but registers the
  // check again.
  Setting::setAccessibilitySupportCheck(&UIElementUtilities::isSupport);
}

void UIElementUtilities::resetAccessibilityCheckForTesting() {
  Setting::setAccessibilitySupportCheck({});
  // The pointer is swapped for null before the delete, so later isSupport() calls go back to
  // asking directly.
  delete installedMonitor.exchange(nullptr);
}

int UIElementUtilities::processIdentifierOfUIElement(const Element& element) {
  qint32 pid = 0;
  return element.pid(&pid) == AXError::Success ? pid : 0;
}

QStringList UIElementUtilities::attributeNamesOfUIElement(const Element& element) {
  QStringList names;
  return element.attributeNames(&names) == AXError::Success ? names : QStringList();
}

QVariant UIElementUtilities::valueOfAttribute(const QString& attribute, const Element& element) {
  // An attribute that is not listed is never read. Each read thus costs two calls on the element,
  // and a full frame costs four.
  if (!attributeNamesOfUIElement(element).contains(attribute)) return {};
  QVariant value;
  return element.attributeValue(attribute, &value) == AXError::Success ? value : QVariant();
}

bool UIElementUtilities::canSetAttribute(const QString& attribute, const Element& element) {
  bool settable = false;
  return element.isAttributeSettable(attribute, &settable) == AXError::Success && settable;
}

void UIElementUtilities::setStringValue(const QString& value, const QString& attribute,
                                        const Element& element) {
  if (attribute.isNull()) return;
  QVariant current;
  // The current value is read only for its type, which picks the format to parse; without one
  // nothing is written.
  if (element.attributeValue(attribute, &current) != AXError::Success || !current.isValid()) return;
  const QByteArray text = value.toUtf8();
  QVariant next;
  switch (current.metaType().id()) {
    case QMetaType::QPointF: {
      // Floats, because %g without a length modifier writes to a float. Parts that do not parse
      // keep 0: "x=5" gives (5, 0).
      float x = 0, y = 0;
      std::sscanf(text.constData(), "x=%g y=%g", &x, &y);
      next = QPointF(x, y);
      break;
    }
    case QMetaType::QSizeF: {
      float w = 0, h = 0;
      std::sscanf(text.constData(), "w=%g h=%g", &w, &h);
      next = QSizeF(w, h);
      break;
    }
    case QMetaType::QRectF: {
      float x = 0, y = 0, w = 0, h = 0;
      std::sscanf(text.constData(), "x=%g y=%g w=%g h=%g", &x, &y, &w, &h);
      next = QRectF(x, y, w, h);
      break;
    }
    case QMetaType::QString:
      next = value;
      break;
    case QMetaType::Double: case QMetaType::Float: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Bool:
      // Sent as a double whichever numeric type the attribute holds; text that is not a number
      // becomes 0.
      next = double(value.toFloat());
      break;
    default:
      // Range's type id is assigned at run time, so it cannot be a case label. Any other type
      // leaves next invalid, and nothing is set.
      if (current.canConvert<Range>() && current.metaType() == QMetaType::fromType<Range>()) {
        long pos = 0, len = 0;
        std::sscanf(text.constData(), "pos=%ld len=%ld", &pos, &len);
        next = QVariant::fromValue(Range{pos, len});
      }
      break;
  }
  if (next.isValid()) element.setAttributeValue(attribute, next);
}

UIElementUtilities::Element UIElementUtilities::parentOfUIElement(const Element& element) {
  return valueOfAttribute(QStringLiteral("AXParent"), element).value<Element>();
}

QString UIElementUtilities::roleOfUIElement(const Element& element) {
  return valueOfAttribute(QStringLiteral("AXRole"), element).toString();
}

bool UIElementUtilities::isApplicationUIElement(const Element& element) {
  return roleOfUIElement(element) == QLatin1String("AXApplication");
}

bool UIElementUtilities::isEnableUIElement(const Element& element) {
  // A missing or unreadable attribute counts as not enabled.
  return valueOfAttribute(QStringLiteral("AXEnabled"), element).toBool();
}

QRectF UIElementUtilities::frameOfUIElement(const Element& element) {
  const QVariant position = valueOfAttribute(QStringLiteral("AXPosition"), element);
  const QVariant size = valueOfAttribute(QStringLiteral("AXSize"), element);
  if (!position.isValid() || !size.isValid()) return QRectF();
  return flippedScreenBounds(QRectF(position.toPointF(), size.toSizeF()));
}

// With a first screen 1080 high at y 0, a rect at y 100 and height 50 lands at 1080 - 100 - 50 =
// 930. Applying it again gives 100 back, so it converts both ways.
QRectF UIElementUtilities::flippedScreenBounds(const QRectF& bounds) {
  const QList<platform::DisplayInfo> displays = platform::Desktop::current().displays();
  const double top = displays.isEmpty() ? 0.0 : displays.first().frame.height() + displays.first().frame.y();
  const float f = float(top);
  return QRectF(bounds.x(), double(f) - bounds.y() - bounds.height(), bounds.width(), bounds.height());
}

AXError UIElementUtilities::revealScrollBar(const Element& element, bool vertical, quint32 topLevelWindow) {
  return element.revealScrollBar(vertical, topLevelWindow);
}

QString UIElementUtilities::titleOfUIElement(const Element& element) {
  return valueOfAttribute(QStringLiteral("AXTitle"), element).toString();
}

QStringList UIElementUtilities::actionNamesOfUIElement(const Element& element) {
  QStringList names;
  return element.actionNames(&names) == AXError::Success ? names : QStringList();
}

QString UIElementUtilities::descriptionOfAction(const QString& action, const Element& element) {
  QString description;
  return element.actionDescription(action, &description) == AXError::Success ? description : QString();
}

void UIElementUtilities::performAction(const QString& action, const Element& element) {
  element.performAction(action);
}

QPointF UIElementUtilities::carbonScreenPointFromCocoaScreenPoint(const QPointF& point) {
  QPointF result(0, 0);
  // No break after a match, so the last matching screen wins. The right and far edges are
  // exclusive: adjoining screens do not both claim a point on their border.
  for (const auto& d : platform::Desktop::current().displays()) {
    const QRectF& f = d.frame;
    if (point.x() >= f.x() && point.x() < f.x() + f.width() && point.y() >= f.y() &&
        point.y() < f.y() + f.height())
      result = QPointF(point.x(), f.height() - point.y() - 1);
  }
  return result;
}
