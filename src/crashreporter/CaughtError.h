#pragma once
// An error the application caught (or one of its own), reported as a crash record without
// ending the process.
#include <QString>
#include <exception>

class CaughtError {
 public:
  // A caught exception with the caller's message (may be empty).
  static CaughtError errorWithException(const std::exception& exception, const QString& message);
  // An error of the application's own: name, reason, call-stack text and thread text.
  static CaughtError errorWithName(const QString& name, const QString& reason,
                                   const QString& callStack, const QString& threads);

  // Fills the crash-time record and stores it; the process goes on.
  void throwException();

  QString exceptionName() const { return QStringLiteral("CaughtError"); }
  QString message;
  QString errorName;
  QString stacks;
  QString threads;
  QString exceptionType() const { return exceptionType_; }
  QString exceptionReason() const { return exceptionReason_; }
  QString getErrorStack() const { return stacks.isNull() ? QStringLiteral("") : stacks; }

 private:
  bool wrapsException_ = false;
  QString exceptionType_, exceptionReason_;
};
