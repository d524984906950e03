#include "editor/canvas/ItemRegistry.h"

ItemRegistry& ItemRegistry::shared() {
  static ItemRegistry registry;
  return registry;
}

void ItemRegistry::add(GraphType type, ToolTraits traits, Maker maker) {
  traits_[type] = traits;
  makers_[type] = std::move(maker);
}

void ItemRegistry::add(GraphType type, Maker maker) { makers_[type] = std::move(maker); }

void ItemRegistry::addTool(GraphType type, ToolTraits traits) { traits_[type] = traits; }

ToolTraits ItemRegistry::traits(qint64 type) const {
  auto it = traits_.find(type);
  return it == traits_.end() ? ToolTraits{} : it->second;
}

bool ItemRegistry::has(GraphType type) const { return makers_.count(type) != 0; }

std::shared_ptr<EditableItem> ItemRegistry::make(GraphType type,
                                                 const NewItemContext& context) const {
  auto it = makers_.find(type);
  if (it == makers_.end() || !it->second) return nullptr;
  return it->second(context);
}

void ItemRegistry::setOriginalImageReceiver(GraphType type,
                                            std::function<void(const platform::Image&)> fn) {
  imageReceivers_[type] = std::move(fn);
}

void ItemRegistry::sendOriginalImage(GraphType type, const platform::Image& image) const {
  auto it = imageReceivers_.find(type);
  if (it != imageReceivers_.end() && it->second) it->second(image);
}

void ItemRegistry::setCanvasClearedHandler(GraphType type, std::function<void()> fn) {
  clearedHandlers_[type] = std::move(fn);
}

void ItemRegistry::sendCanvasCleared() const {
  for (const auto& [type, fn] : clearedHandlers_)
    if (fn) fn();
}

void ItemRegistry::resetForTesting() {
  makers_.clear();
  traits_.clear();
  imageReceivers_.clear();
  clearedHandlers_.clear();
}
