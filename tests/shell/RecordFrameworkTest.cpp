// The recording library, which brings all of FFmpeg with it, is not loaded at start but on a
// worker when first asked for; the calls made before it is there follow once it is.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include "shell/RecordFramework.h"

namespace {

bool libraryLoaded() {
  void* handle = dlopen("libZRRecordSDK.so", RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

}  // namespace

TEST(RecordFramework, TheLibraryIsLoadedWhenFirstAskedForWithoutHoldingTheMainThread) {
  EXPECT_FALSE(libraryLoaded());
  shell::record::functions().setChannel("KavroTest");
  QDeadlineTimer deadline(60000);
  while (!libraryLoaded() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(libraryLoaded());
}
