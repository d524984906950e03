// main() of every test program: each process gets a home of its own, so settings, files
// and folders of one test program never meet those of another or of the user.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "support/TestEnvironment.h"

// Written by kavro_test for each test program.
extern const char* const kavroTestPlatform;
extern const char* const kavroTestSourceDir;

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--gtest_list_tests", 18) == 0) listing = true;
  ::testing::InitGoogleMock(&argc, argv);
  if (listing) return RUN_ALL_TESTS();

  qputenv("QT_QPA_PLATFORM", kavroTestPlatform);
  // Programs off the test display run beside the display's own tests: a hot key or a tray
  // icon of theirs on it would take what those tests hold.
  if (std::strcmp(kavroTestPlatform, "xcb") != 0) qunsetenv("DISPLAY");
  qputenv("KAVRO_TEST_SOURCE_DIR", kavroTestSourceDir);
  kavro::testing::IsolatedHome home;
  if (!home.isValid()) {
    fprintf(stderr, "cannot create a temporary home for the tests\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
