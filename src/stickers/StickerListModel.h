#pragma once
// One online sticker pack as the sticker server lists it.
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct StickerListModel {
  QString productId;
  QString name;
  qint64 createTime = 0;  // publication time, Unix seconds
  QString desc;
  QString md5OfPopImage;
  QString md5OfTitleImage;
  QString md5OfPreviewImage;
  QString md5OfZip;

  // The field names in declaration order: the keys of a pack in the server's list.
  static QStringList propertyNames() {
    return {"productId", "name", "createTime", "desc", "md5OfPopImage", "md5OfTitleImage", "md5OfPreviewImage",
            "md5OfZip"};
  }
};
