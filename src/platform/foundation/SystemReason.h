#pragma once
// The system's reasons for a failure, as the user reads them: the program speaks Chinese, the
// C library English ("No space left on device").
#include <QString>

namespace platform {

// A short reason for a common error number; empty for any other.
QString shortReason(int errorNumber);
// The short reason for the first common error whose English text `reason` contains; empty
// when it holds none.
QString shortReasonIn(const QString& reason);

}  // namespace platform
