/*
 * Turns an error the program survived into a crash record and hands it to the crash handler. The
 * two factories only collect text; throwException() then fills the shared DxlCrashData record,
 * adds the stack and thread data of the running process and passes the result on. The
 * wrapped-exception flag picks which of the two layouts is used.
 */
#include "crashreporter/CaughtError.h"

#include <cxxabi.h>

#include <QDateTime>
#include <typeinfo>

#include "crashreporter/DxlCrashData.h"
#include "crashreporter/DxlCrashDump.h"
#include "crashreporter/DxlDumpWriter.h"
#include "crashreporter/DxlCrashHandler.h"
#include "crashreporter/util/DxlLog.h"
#include "crashreporter/util/DxlModelBase.h"
#include "crashreporter/util/DxlUtil.h"

CaughtError CaughtError::errorWithException(const std::exception& exception, const QString& message) {
  CaughtError e;
  e.wrapsException_ = true;
  int status = 0;
  // Demangling turns St13runtime_error into std::runtime_error; if it fails, the raw name is kept.
  // The buffer comes from malloc, hence free(), which accepts null.
  char* name = abi::__cxa_demangle(typeid(exception).name(), nullptr, nullptr, &status);
  e.exceptionType_ = QString::fromUtf8(name && status == 0 ? name : typeid(exception).name());
  free(name);
  e.exceptionReason_ = QString::fromUtf8(exception.what());
  e.message = message;
  return e;
}

CaughtError CaughtError::errorWithName(const QString& name, const QString& reason,
                                       const QString& callStack, const QString& threads) {
  CaughtError e;
  e.errorName = name;
  e.message = reason;
  e.stacks = callStack;
  e.threads = threads;
  return e;
}

// Despite the name nothing is thrown, and control returns to the caller.
void CaughtError::throwException() {
  DxlCrashData* data = DxlCrashData::expData();
  // Each report starts from a clean record and leaves nothing behind for the next one.
  data->clearCrash();
  data->time = DxlDeviceUtil::nowMs();
  data->handler = QStringLiteral("Caught Error Handler");
  data->caughtError = true;
  data->address = QStringLiteral("");
  DxlModelBase* model = DxlModelBase::getDefualtAnaModel();
  data->run.values.insert(QStringLiteral("processName"), model->processName());
  bool packed;
  data->exp = std::make_shared<DxlException>();
  if (wrapsException_) {
    data->exp->name = exceptionType_;
    data->exp->reason = exceptionReason_;
    data->type = exceptionType_;
    data->error = message.isEmpty() ? exceptionReason_
                                     : QStringLiteral("%1 ***[Message: %2]").arg(exceptionReason_, message);
    void* frames[64];
    int n = dxldump::stackHere(frames, 64);
    QList<quint64> addrs;
    // Starts at 1, leaving out the first captured frame: five frames give four addresses.
    for (int i = 1; i < n; ++i) addrs.append(quint64(reinterpret_cast<uintptr_t>(frames[i])));
    data->exp->callStackReturnAddresses = addrs;
    packed = dxlcrashdump::fillFromThisProcess(addrs, *data);
  } else {
    data->type = errorName;
    data->error = message;
    data->exp->name = exceptionName();
    data->exp->reason = message;
    // The record gets its own copy, so it does not depend on how long this object lives.
    data->exp->caughtError = std::make_shared<const CaughtError>(*this);
    packed = dxlcrashdump::fillFromThisProcess({}, *data);
    data->ocThreadInfo.reset();
    // Thread text from the caller replaces the collected threads. The test is for null, so an
    // empty but non-null string clears them too.
    if (!threads.isNull()) data->allThreadInfos.clear();
  }
  if (packed)
    DxlCrashHandler::sharedInstance()->crashHapped();
  else
    dxllog::warn(QStringLiteral("<WARN> DXL: Fail to packet customized crash data"));
  data->clearCrash();
}
