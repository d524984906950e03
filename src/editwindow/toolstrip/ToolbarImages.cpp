/*
 * Looks up the strip's drawings by name, registering their resources on the first call.
 */
#include "editwindow/toolstrip/ToolbarImages.h"

#include "platform/graphics/SvgImage.h"

// Outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initToolstripResources() { Q_INIT_RESOURCE(toolstrip); }

namespace ToolbarImages {

platform::Image named(const QString& name) {
  static const bool registered = (initToolstripResources(), true);
  (void)registered;
  return platform::namedSvgImage(QStringLiteral("toolstrip"), name);
}

}  // namespace ToolbarImages
