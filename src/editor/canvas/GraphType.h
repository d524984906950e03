#pragma once
// The canvas's tool: each value creates one item kind (see ItemRegistry, where each tool also
// declares its cursor and whether Shift snaps it); -1 is no tool. Values without a kind, and
// values above 22, create nothing.
#include <QtGlobal>

enum GraphType : qint64 {
  GraphTypeNone = -1,
  GraphTypeRect = 0,
  GraphTypeRoundRect = 1,
  GraphTypeOval = 2,
  GraphTypeLine = 3,
  GraphTypeArrow = 4,
  GraphTypeMapPin = 5,
  GraphTypeSpeechBubble = 6,
  GraphTypePushPin = 7,
  GraphTypeSticker = 10,
  GraphTypeTimeStamp = 11,
  GraphTypeText = 12,
  GraphTypePen = 14,
  GraphTypeBrush = 15,
  GraphTypePixel = 16,
  GraphTypeGauss = 17,
  GraphTypeFasionArrow = 18,
  GraphTypeStamp = 19,
  GraphTypeTag = 20,
  GraphTypeLocation = 21,
  GraphTypeNote = 22,
};
