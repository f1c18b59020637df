// Test entry: a QCoreApplication exists for the code that needs Qt's event machinery
// (D-Bus, sockets); tests themselves never spin nested event loops for waiting.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
