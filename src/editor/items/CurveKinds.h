#pragma once
// Registers the pen, brush, mosaic-brush and blur-brush tools, and hands the canvas's
// screenshot to the blur and mosaic sources.
class ItemRegistry;
void registerCurveKinds(ItemRegistry& registry);

namespace platform {
class Image;
}
// Makes the blur and mosaic copies of a screenshot about to be opened, on any thread: the
// canvas then takes them instead of stalling the main thread on a large image.
void prepareFilterSources(const platform::Image& image);
