// The entry point of the in-process window tests: an offscreen application with the program's
// QML modules linked in.
#include <QApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Kestrava_UiKitPlugin)
Q_IMPORT_QML_PLUGIN(Kestrava_DesktopPlugin)

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
