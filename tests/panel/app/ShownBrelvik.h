// Brelvik's main window shown on a real X server with one emulated panel
// frame ("panel:S5-left") plugged in.
#pragma once

#include "panel/app/COrvathPanelDlg.h"
#include "platform/hid/EmulatedBus.h"
#include "service/RecordingServiceControl.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace panel::test {

struct BrelvikApp {
    BrelvikApp()
    {
        tf_test::TestApp("Brelvik");
        auto& bus = platform::hid::EmulatedBus::instance();
        bus.unplugAll();
        std::string error;
        plugged = platform::hid::plugFromList(bus, "panel:S5-left", error);
        EXPECT_EQ(plugged, 1) << error;
    }
    ~BrelvikApp() { platform::hid::EmulatedBus::instance().unplugAll(); }
    int plugged = 0;
};

struct ShownBrelvik : BrelvikApp {
    ShownBrelvik() : dlg(platform::hid::EmulatedBus::instance(), services)
    {
        created = dlg.Create();
        dlg.show();
    }
    platform::RecordingServiceControl services;
    COrvathPanelDlg dlg;
    bool created = false;
};

} // namespace panel::test
