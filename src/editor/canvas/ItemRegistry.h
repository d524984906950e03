#pragma once
// Where each item kind plugs into the canvas: one maker per GraphType. The canvas asks the
// registry for a new item when the user starts one with the current tool; the maker builds
// the item (two-phase, EditableItem::create) with its initial centre and size and takes from
// the context what its kind takes (colour, width, sticker image).
#include <QColor>
#include <functional>
#include <map>
#include <memory>

#include "editor/canvas/EditableItem.h"
#include "editor/canvas/GraphType.h"
#include "platform/graphics/Image.h"

// How the pointer looks over the canvas while a tool is chosen; Unchanged keeps the previous
// tool's cursor.
enum class ToolCursor { Unchanged, Draw, Text, Brush, Normal };

// What the canvas does for a tool besides making its item.
struct ToolTraits {
  ToolCursor cursor = ToolCursor::Unchanged;
  // Shift held snaps what the tool draws: the canvas watches the Shift key while it is chosen.
  bool shiftSnaps = false;
  // The brush cursor's weight per unit of stroke width.
  double brushWeightPerWidth = 1;
};

// What the canvas offers a new item.
struct NewItemContext {
  QColor strokeColor;
  float strokeWidth = 0;
  platform::Image stickerImage;
};

class ItemRegistry {
 public:
  using Maker = std::function<std::shared_ptr<EditableItem>(const NewItemContext&)>;

  static ItemRegistry& shared();

  // Registers (or replaces) a tool: its traits and the maker of its item.
  void add(GraphType type, ToolTraits traits, Maker maker);
  // Replaces the maker only; the tool keeps its traits.
  void add(GraphType type, Maker maker);
  // A tool that creates nothing, with its traits.
  void addTool(GraphType type, ToolTraits traits);
  bool has(GraphType type) const;
  // The traits of a tool; defaults for one never declared.
  ToolTraits traits(qint64 type) const;
  // A new item for the tool, or null when the tool creates nothing.
  std::shared_ptr<EditableItem> make(GraphType type, const NewItemContext& context) const;

  // Class-level state of a kind that follows the canvas: the screenshot under the canvas
  // (blur and mosaic kinds register under their tools) and the end of an image's edit.
  void setOriginalImageReceiver(GraphType type, std::function<void(const platform::Image&)> fn);
  void sendOriginalImage(GraphType type, const platform::Image& image) const;
  void setCanvasClearedHandler(GraphType type, std::function<void()> fn);
  void sendCanvasCleared() const;

  void resetForTesting();

 private:
  std::map<qint64, Maker> makers_;
  std::map<qint64, ToolTraits> traits_;
  std::map<qint64, std::function<void(const platform::Image&)>> imageReceivers_;
  std::map<qint64, std::function<void()>> clearedHandlers_;
};
