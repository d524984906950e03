#pragma once
// A failure told in a message box with the player's title: what failed (a key of the strings
// table), why in the user's words when the system said why, and the program's own account
// of it behind the box's details button.
#include <QMessageBox>

#include "flow/ZRRecordStages.h"

QMessageBox* zrFailureMessage(const char* textKey, const ZRError& error, QWidget* parent);
