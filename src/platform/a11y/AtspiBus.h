#pragma once
// The AT-SPI2 protocol as this layer speaks it: the accessibility bus connection, bounded
// blocking calls, and the few reads every element operation is made of. Internal to the layer.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QMetaType>
#include <QPoint>
#include <QPointF>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cmath>
#include <optional>

#include "platform/a11y/AXElement.h"

namespace platform::a11y::atspi {

inline const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
inline const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
inline const QString kNullPath = QStringLiteral("/org/a11y/atspi/null");
inline const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
inline const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
inline const QString kValue = QStringLiteral("org.a11y.atspi.Value");
inline const QString kAction = QStringLiteral("org.a11y.atspi.Action");
inline const QString kText = QStringLiteral("org.a11y.atspi.Text");
inline const QString kTable = QStringLiteral("org.a11y.atspi.Table");
inline const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// AT-SPI role and state numbers (the protocol's own).
enum Role : uint {
  RoleCheckBox = 7, RoleComboBox = 11, RoleDialog = 16, RoleFiller = 20, RoleFrame = 23,
  RoleImage = 27, RoleLabel = 29, RoleList = 31, RoleListItem = 32, RoleMenu = 33, RoleMenuBar = 34,
  RoleMenuItem = 35, RolePageTabList = 38, RolePanel = 39, RolePushButton = 43,
  RoleRadioButton = 44, RoleScrollBar = 48, RoleScrollPane = 49, RoleSlider = 51,
  RoleTable = 55, RoleTableCell = 56, RoleText = 61, RoleToolBar = 63, RoleTree = 65, RoleTreeTable = 66,
  RoleViewport = 68, RoleWindow = 69, RoleApplication = 75, RoleEntry = 79,
  RoleDocumentFrame = 82, RoleLink = 88, RoleDocumentWeb = 95, RoleListBox = 98, RoleStatic = 116
};
enum State : uint {
  StateEnabled = 8, StateHorizontal = 14, StateSensitive = 24, StateShowing = 25, StateVertical = 29,
  StateVisible = 30
};

struct ObjectRef {
  QString service;
  QDBusObjectPath path;
};
struct Extents {
  int x = 0, y = 0, width = 0, height = 0;
};
struct ActionInfo {
  QString name, description, keyBinding;
};

QDBusArgument& operator<<(QDBusArgument& a, const ObjectRef& r);
const QDBusArgument& operator>>(const QDBusArgument& a, ObjectRef& r);
QDBusArgument& operator<<(QDBusArgument& a, const Extents& e);
const QDBusArgument& operator>>(const QDBusArgument& a, Extents& e);
QDBusArgument& operator<<(QDBusArgument& a, const ActionInfo& i);
const QDBusArgument& operator>>(const QDBusArgument& a, ActionInfo& i);

void registerTypes();
// The connection to the accessibility bus, made on first use; none without a bus.
std::optional<QDBusConnection> bus();

// One blocking call on the accessibility bus, at most kCallTimeoutMs and never past the
// thread's CallBudget. An application that let a call time out is taken as not answering for
// a few seconds: calls to it fail at once meanwhile.
QDBusMessage call(const QString& service, const QString& path, const QString& iface, const QString& method,
                  const QVariantList& args = {});
bool ok(const QDBusMessage& m);
AXError errorOf(const QDBusMessage& m);
std::optional<QVariant> property(const QString& service, const QString& path, const QString& iface,
                                 const QString& name);
qint32 pidOfService(const QString& service);
// Whether the bus name is this process's own connection: asking ourselves from the thread
// that would answer waits for nothing but the timeout.
bool isOwnService(const QString& service);

template <class T>
T fromArgument(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) return qdbus_cast<T>(v.value<QDBusArgument>());
  return v.value<T>();
}

// Points of the window list <-> pixels of the root window.
struct Mapping {
  QPointF origin;
  double scale = 1.0;
  // A point of the window list as a pixel of the root window, where the bus places things.
  QPoint toPixel(const QPointF& p) const {
    return QPoint(int(std::lround(p.x() * scale + origin.x())), int(std::lround(p.y() * scale + origin.y())));
  }
};
Mapping mapping();
QRectF toPoints(const Extents& e);

// An element as the bus addresses it.
struct Target {
  QString service, path;
};
std::optional<Target> target(const Element& e);

std::optional<uint> roleOf(const Target& t);
QStringList interfacesOf(const Target& t);
QList<uint> statesOf(const Target& t);
bool hasState(const QList<uint>& states, uint state);
QList<Element> childrenOf(const Target& t);
// The number of children, and one child by index: a list of thousands of rows is not fetched
// whole to look at a few of them.
std::optional<int> childCountOf(const Target& t);
Element childAt(const Target& t, int index);
std::optional<QRectF> extentsOf(const Target& t);

}  // namespace platform::a11y::atspi

Q_DECLARE_METATYPE(platform::a11y::atspi::ObjectRef)
Q_DECLARE_METATYPE(platform::a11y::atspi::Extents)
Q_DECLARE_METATYPE(platform::a11y::atspi::ActionInfo)
