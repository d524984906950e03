#pragma once
// The general pasteboard: the desktop clipboard seen as a set of typed items, as the
// application's copy and paste code expects it.
//
// Writes made after clearContents() add up: setData() for one type and then another leaves
// both on the clipboard, until the next clearContents() or until another program takes the
// clipboard. Main thread only: calls from other threads are refused (false, empty).
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "platform/graphics/Image.h"
#include "platform/graphics/ImageIO.h"

namespace platform {

class Pasteboard : public QObject {
  Q_OBJECT
 public:
  static constexpr char kTypePNG[] = "image/png";
  static constexpr char kTypeString[] = "text/plain";
  static constexpr char kTypeFileURL[] = "text/uri-list";

  static Pasteboard* generalPasteboard();
  // Drops the instance (tests); the clipboard itself is left as it is.
  static void resetGeneralPasteboardForTesting();

  // Goes up by one whenever the clipboard's owner or content changes (ours or another
  // program's), and on every clearContents().
  qint64 changeCount() const { return changeCount_; }

  // Empties the clipboard; returns the new change count.
  qint64 clearContents();
  // Puts data of one type (a MIME type such as kTypePNG) next to what this process put there
  // since the last clearContents(). True when the clipboard now offers that type.
  bool setData(const QByteArray& data, const QString& type);
  bool setString(const QString& string);
  // Local files, offered as a URI list and in the form file managers paste.
  bool writeFileURLs(const QList<QUrl>& urls);

  QStringList types() const;
  bool hasType(const QString& type) const;
  QByteArray dataForType(const QString& type) const;
  // Null when there is no text.
  QString string() const;
  QList<QUrl> fileURLs() const;
  // PNG data when offered, else JPEG, TIFF, GIF, BMP, JPEG 2000 or WebP data, read as image files
  // are, or an image this process put there; null when there is none (a picture another
  // program offers only in another type is not read).
  Image readImage() const;
  // As readImage(); when an offered picture is refused, why (the first refusal, in the order
  // the types are taken) and, for a picture too large, its size and the limit.
  Image readImage(imageio::ReadFailure* failure, imageio::Refusal* refusal = nullptr) const;
  bool canReadImage() const;

 private:
  Pasteboard();
  bool publish();
  bool usable() const;

  qint64 changeCount_ = 0;
  qint64 publishedAt_ = -1;  // change count right after our last write
  QList<QPair<QString, QByteArray>> items_;
};

}  // namespace platform
