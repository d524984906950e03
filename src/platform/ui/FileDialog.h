#pragma once
// The program's file dialogs: the toolkit's own (not the desktop's), speaking the program's
// language through and through. Besides the toolkit's translated labels, that is the sizes,
// kinds and dates of the file list, in columns wide enough for them, and a side bar of named
// places: the home folder and the user's folders (desktop, documents, downloads...). Dates
// and sizes follow the default locale, which Application::useProgramLanguageForStockTexts()
// sets.
#include <QFileDialog>
#include <QPointer>
#include <QString>

class QComboBox;

namespace platform {

// Once per dialog, after its options are set and before it shows. A dialog the desktop shows
// itself is left as it is.
void useProgramLanguage(QFileDialog* dialog);

// What the side bar calls the user's home folder.
inline constexpr const char* kHomePlaceName = "主文件夹";

// A save dialog whose format is chosen by a pop-up of extensions ("jpg", "png"...) in an
// accessory view, which takes the place of the dialog's own "files of type" row. The name
// that is written always ends in the chosen format's extension: a typed extension of an
// offered format picks that format, any other name gets the chosen one added (before the
// dialog asks about replacing a file), and choosing a format renames a name that ends in an
// offered extension.
class SaveDialog : public QFileDialog {
 public:
  explicit SaveDialog(QWidget* parent);

  // The accessory holds the chooser, whose items are the offered extensions.
  void setAccessory(QWidget* accessory, QComboBox* chooser);
  // The name in the name field, and again after a typed folder name took the dialog there.
  void setProposedName(const QString& name);
  // Shows the folder, or its nearest existing parent, or the home folder.
  void openIn(const QString& folder);

  void accept() override;

 private:
  void formatChosen();
  QPointer<QComboBox> chooser_;
  QString proposedName_;
};

}  // namespace platform
