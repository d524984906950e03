#pragma once
// An edit view (screenshot and canvas) over the real item kinds, with the shared state the
// canvas touches (notifications, cursor, Shift, the kind registry) reset around each test.
#include <gtest/gtest.h>

#include <memory>

#include "editor/canvas/EditView.h"
#include "editor/canvas/EditablePanel.h"
#include "editor/canvas/ItemRegistry.h"
#include "editor/items/ItemKinds.h"
#include "editor/canvas/Cursor.h"
#include "platform/foundation/NotificationCenter.h"

class EditViewFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    Cursor::resetSharedInstanceForTesting();
    EditableItem::setShiftKeyState(false);
    ItemRegistry::shared().resetForTesting();
    registerItemKinds();
    view = std::make_unique<EditView>(QRectF(0, 0, 100, 100));
  }
  void TearDown() override {
    view.reset();
    ItemRegistry::shared().resetForTesting();
    platform::NotificationCenter::defaultCenter()->removeAllForTesting();
    Cursor::resetSharedInstanceForTesting();
  }

  EditablePanel& canvas() { return *view->panel(); }

  std::unique_ptr<EditView> view;
};
