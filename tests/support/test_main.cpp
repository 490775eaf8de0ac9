// Test entry point: a Qt application object (a GUI one on the offscreen platform when the
// test asks for it), then every GoogleTest test.
#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::unique_ptr<QCoreApplication> app;
  if (std::getenv("QT_QPA_PLATFORM"))
    app = std::make_unique<QApplication>(argc, argv);
  else
    app = std::make_unique<QCoreApplication>(argc, argv);
  return RUN_ALL_TESTS();
}
