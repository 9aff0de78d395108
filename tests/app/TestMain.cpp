// The app tests run on one QApplication, on Qt's offscreen platform unless another is named.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>

#include "desktop/Desktop.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The user's own sessions folder is an empty one of the tests', never the user's.
  QTemporaryDir data;
  qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  SubstituteMissingFonts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
