#pragma once
// Helpers over other applications' accessibility elements (the AT-SPI bus). Every failure
// turns into an empty value, false, 0 or the zero rect. No state: callable from any thread.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "platform/a11y/AXElement.h"

class UIElementUtilities {
 public:
  using Element = platform::a11y::Element;

  // Whether accessibility can be used: the session's accessibility switch is on, or the
  // accessibility bus answers. Once the check is installed, the answer is kept and refreshed
  // when the bus says something changed.
  static bool isSupport();
  // Makes isSupport() the settings' accessibility check, kept up to date from the bus's signals
  // (the program calls it at start-up, on the main thread). A withdrawn trust clears the stored
  // scroll-capture switch at once.
  static void installAsAccessibilityCheck();
  // Lets go of the installed check and its answer, with nothing asking meanwhile.
  static void resetAccessibilityCheckForTesting();

  static int processIdentifierOfUIElement(const Element& element);
  // Empty when the element cannot be asked.
  static QStringList attributeNamesOfUIElement(const Element& element);
  // Invalid unless the element lists the attribute and its value can be read.
  static QVariant valueOfAttribute(const QString& attribute, const Element& element);
  static bool canSetAttribute(const QString& attribute, const Element& element);
  // Sets the attribute from a string in the form of its current value: "x=%g y=%g" for a
  // point, "w=%g h=%g" a size, "x=%g y=%g w=%g h=%g" a rect, "pos=%ld len=%ld" a range, the
  // text itself for a string, the string's float value for a number.
  static void setStringValue(const QString& value, const QString& attribute, const Element& element);
  static Element parentOfUIElement(const Element& element);
  static QString roleOfUIElement(const Element& element);
  static bool isApplicationUIElement(const Element& element);
  static bool isEnableUIElement(const Element& element);
  // The element's frame in screen coordinates (y up); the zero rect without position or size.
  static QRectF frameOfUIElement(const Element& element);
  // (x, F - y - height, width, height), F the first screen's top (height plus origin y),
  // rounded to a float.
  static QRectF flippedScreenBounds(const QRectF& bounds);

  // Finds the scroll bar of that orientation of a view whose toolkit keeps it out of the tree,
  // by one turn of the wheel over the view, in the program's window `topLevelWindow`; the
  // view's content is put back. Success when the bar is known, NoValue when the view has
  // nothing more to show that way, CannotComplete when it has but no bar could be found.
  static platform::a11y::AXError revealScrollBar(const Element& element, bool vertical, quint32 topLevelWindow);

  static QString titleOfUIElement(const Element& element);
  static QStringList actionNamesOfUIElement(const Element& element);
  static QString descriptionOfAction(const QString& action, const Element& element);
  static void performAction(const QString& action, const Element& element);
  // For the last screen whose frame holds the point: (x, that screen's height - y - 1);
  // (0, 0) when none does.
  static QPointF carbonScreenPointFromCocoaScreenPoint(const QPointF& point);
};
