#include <QApplication>
#include <QCoreApplication>
#include <QLocale>

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <memory>

int main(int argc, char** argv)
{
    // Widgets need a platform also while CTest lists the tests at build time.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    isolateUserFolders();
    ::testing::InitGoogleMock(&argc, argv);
#ifdef VELMORA_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    return RUN_ALL_TESTS();
}
