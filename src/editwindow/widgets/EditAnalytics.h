#pragma once
// Usage events of the edit window: the name joins a prefix and a word ("click_titlebar_" and
// "save"); a label goes with the event only when it is not empty.
#include <QString>

namespace EditAnalytics {

inline constexpr char kTitlebarPrefix[] = "click_titlebar_";
inline constexpr char kEditorPrefix[] = "click_editor_";

void event(const QString& prefix, const QString& word, const QString& label = QString());

}  // namespace EditAnalytics
