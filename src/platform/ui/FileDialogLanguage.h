#pragma once
// A toolkit file dialog (not the desktop's own) that speaks the program's language through and
// through: besides the toolkit's translated labels, the sizes, kinds and dates of its file list
// and the names of its side bar's places. Dates and sizes follow the default locale, which
// Application::useProgramLanguageForStockTexts() sets.
class QFileDialog;

namespace platform {

// Once per dialog, after its options are set and before it shows. A dialog the desktop shows
// itself is left as it is.
void useProgramLanguage(QFileDialog* dialog);

// What the side bar calls the user's home folder.
inline constexpr const char* kHomePlaceName = "主文件夹";

}  // namespace platform
