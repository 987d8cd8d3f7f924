/*
 * Drives the settings dialog without showing it: text goes in before Create, the edit control is
 * changed, and a click on OK or Cancel decides whether OutputText holds a result. The first test
 * takes printed settings through an edit and back into the parser; the second covers the two ways
 * of ending without text.
 */
#include <gtest/gtest.h>

#include "panel/dialogs/CConfigSI.h"
#include "panel/files/ConfigXml.h"
#include "../../support/TestApp.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <memory>

using namespace panel;

namespace {

// Qt needs an application object before the first widget is made, so each test calls this first.
QApplication& app()
{
    QApplication* a = &tf_test::TestApp("panel-dialogs-tests");
    return *a;
}

} // namespace

TEST(CConfigSI, EditsTheSettingsText)
{
    app();
    auto config = std::make_unique<DeviceConfig>();
    SetConfigDefaults('K', *config);
    const std::string text = PrintConfigXml(*config);

    CConfigSI dialog;
    EXPECT_EQ(dialog.windowTitle(), "Servicing Interface[Configuration]");
    dialog.SetInputText(text);
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.control(CConfigSI::kEditId)->font().pixelSize(), 16);
    EXPECT_EQ(dialog.GetDlgItemText(CConfigSI::kEditId).toStdString(), text); // CR LF kept

    QString edited = dialog.GetDlgItemText(CConfigSI::kEditId);
    // The match is literal. If the printed default were not 255, nothing would be replaced and the
    // final check would fail.
    edited.replace("<SmoothQuality Value=\"255\" />", "<SmoothQuality Value=\"90\" />");
    dialog.SetDlgItemText(CConfigSI::kEditId, edited);
    ASSERT_TRUE(dialog.Click(ui::IDOK));
    ASSERT_TRUE(dialog.OutputText());
    ASSERT_TRUE(ParseConfigXml(*dialog.OutputText(), *config));
    EXPECT_EQ(config->SmoothQuality, 90);
}

TEST(CConfigSI, EmptyEditAndCancelGiveNoText)
{
    app();
    CConfigSI empty;
    empty.SetInputText("<Identify />");
    ASSERT_TRUE(empty.Create());
    // OK on an empty edit gives the same result as Cancel, so callers need only test for text.
    empty.SetDlgItemText(CConfigSI::kEditId, "");
    ASSERT_TRUE(empty.Click(ui::IDOK));
    EXPECT_FALSE(empty.OutputText());

    CConfigSI cancelled;
    cancelled.SetInputText("<Identify />");
    ASSERT_TRUE(cancelled.Create());
    ASSERT_TRUE(cancelled.Click(ui::IDCANCEL));
    EXPECT_FALSE(cancelled.OutputText());
}
