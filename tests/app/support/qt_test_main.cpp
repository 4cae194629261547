// The main of the desktop test programs: one QApplication for the whole
// program, on the offscreen platform unless OZ_TEST_QT_PLATFORM names
// another; for "xcb" a private Xvfb is started first.

#include "desktop_test.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    // No test reaches the real outside services: without an address of the
    // test's own their requests fail at once (children inherit this).
    for (const char *address : {"QUORVALE_UPDATE_MANIFEST_URL", "QUORVALE_ANALYTICS_URL", "QUORVALE_CLOUD_AUTH_URL",
                                "QUORVALE_CLOUD_TOKEN_URL", "QUORVALE_CLOUD_STORE_URL"}) {
        if (!qEnvironmentVariableIsSet(address))
            qputenv(address, QByteArray());
    }
    const char *wanted = std::getenv("OZ_TEST_QT_PLATFORM");
    const QByteArray platform = wanted && *wanted ? QByteArray(wanted) : QByteArray("offscreen");
    std::unique_ptr<oztest::XvfbServer> xvfb;
    if (platform == "xcb") {
        xvfb = std::make_unique<oztest::XvfbServer>();
        qputenv("DISPLAY", xvfb->display().toLocal8Bit());
    }
    qputenv("QT_QPA_PLATFORM", platform);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
