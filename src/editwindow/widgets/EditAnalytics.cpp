/*
 * Joins the prefix and word into one event name and sends a label only when there is one.
 */
#include "editwindow/widgets/EditAnalytics.h"

#include "platform/foundation/Analytics.h"

namespace EditAnalytics {

void event(const QString& prefix, const QString& word, const QString& label) {
  const QString name = prefix + word;
  if (label.isEmpty())
    platform::analytics::event(name);
  else
    platform::analytics::event(name, label);
}

}  // namespace EditAnalytics
