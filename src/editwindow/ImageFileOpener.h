#pragma once
// Opening image files without stalling the program: files are read and decoded on a worker
// thread and the result comes back on the main thread, so windows keep drawing and answering
// while a large image decodes. When an open takes longer than a moment, a small window says
// which file is opening until it is done. Main thread.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/graphics/Image.h"
#include "platform/graphics/ImageIO.h"

class QLabel;
class QWidget;

class ImageFileOpener {
 public:
  using Failure = platform::imageio::ReadFailure;
  // The first of the paths that decoded and its path; with none, a null image, the last path
  // tried and why it did not open.
  using Done = std::function<void(const platform::Image& image, const QString& path, Failure failure)>;

  // How long an open runs before the window saying so appears.
  static constexpr double kIndicatorDelay = 0.3;
  // How long after the image is handed over its blur and mosaic copies start: not before the
  // window has drawn it, whose first paint they would slow down.
  static constexpr double kFilterSourcesDelay = 0.2;

  // Tries the paths in order on a worker. done runs on the main thread on a later turn,
  // never inside this call, and not at all when context is gone by then.
  static void open(const QStringList& paths, QObject* context, Done done);

  // The alert for a file that did not open: its name, and the reason below it in the program's
  // language. Modal to `parent`'s window only (without one, modal to nothing); Return and Esc
  // dismiss it. Further files that fail while it shows are listed in the same alert.
  // A picture too large is told with its size and the limit, as the open that refused it
  // found them (the last open of that path).
  static void showOpenError(const QString& path, Failure failure, QWidget* parent = nullptr);
  // The same alert for a picture pasted from the clipboard that cannot be read.
  static void showPasteError(Failure failure, const platform::imageio::Refusal& refusal, QWidget* parent = nullptr);
  // The reason of a failed open as the user reads it; for a picture too large, with its size
  // and the limit when `refusal` has them.
  static QString reasonText(Failure failure, const platform::imageio::Refusal& refusal = {});
  // The name the alert gives a pasted picture.
  static QString pastedPictureName();

  // Opens under way.
  static int openingCount();
  // The window saying which file is opening; null while none shows.
  static QWidget* indicator();
  static QLabel* indicatorLabel();
};
