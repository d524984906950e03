#include "flow/ZRLocalizedStrings.h"

#include <QHash>

QString zrLocalizedString(const QString& key) {
  static const QHash<QString, QString> table = {
      {"Cancel", "Cancel"},
      {"Converting", "Converting…"},
      {"ConvertingAndCopy%@", "Converting and copying to %@…"},
      {"downloadPath", "Downloads"},
      // In the save dialog, which speaks Chinese like every file dialog of the program.
      {"extension", "格式:"},
      {"high", "High"},
      {"standard", "Standard"},
      {"current time", "Current time"},
      {"remaining time", "Remaining time"},
      {"resolution", "Quality"},
      {"high resolution", "High quality"},
      {"standard resolution", "Standard quality"},
      {"Finish", "Copy to the clipboard"},
      {"Exist", "Discard"},
      {"Save", "Save"},
      {"Start", "Start"},
      // The key itself is wider than the toolbar's button.
      {"FinishRecord", "Finish"},
  };
  return table.value(key, key);
}
