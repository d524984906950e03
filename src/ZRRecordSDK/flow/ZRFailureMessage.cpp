/*
 * Builds a warning box from a text key and an error, adds the system's reason for errors of the
 * system domain, and leaves showing it to the caller.
 */
#include "flow/ZRFailureMessage.h"

#include "flow/ZRLocalizedStrings.h"
#include "flow/ZRRecordSetting.h"

QMessageBox* zrFailureMessage(const char* textKey, const ZRError& error, QWidget* parent) {
  auto* box = new QMessageBox(QMessageBox::Warning, ZRRecordSetting::sharedInstance()->playWindowTitle(),
                              zrLocalizedString(QString::fromLatin1(textKey)), QMessageBox::Ok, parent);
  if (error.domain == QLatin1String(zr::kSystemErrorDomain)) box->setInformativeText(zrSystemFailureReason(error.code));
  if (!error.localizedDescription.isEmpty()) box->setDetailedText(error.localizedDescription);
  // Closing deletes the box, so the returned pointer is dead afterwards.
  box->setAttribute(Qt::WA_DeleteOnClose);
  return box;
}
