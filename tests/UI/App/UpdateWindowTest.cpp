// The update check window: its panels, the feature list, the links and the
// close actions; a screenshot of the update panel for looking at.
#include "VKCheckUpdateWindowController.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>

#include "LoopbackServer.h"
#include "QtPrinters.h"
#include "Resources/FontRegistry.h"
#include "ShellFixture.h"
#include "TopView/TCImageWindow.h"
#include "platform/desktop/Workspace.h"

using Panel = VKCheckUpdateWindowController::Panel;
using velmora::ui::PrivateSettings;

namespace {

// Counts the controller's calls to runRootWindow, so a test can tell that each way of closing
// reached the delegate once more.
class CountingDelegate : public VKUpdateWindowDelegate {
public:
    int roots = 0;
    void runRootWindow() override { ++roots; }
};

// The RecordingWorkspace keeps in its urls every address the controller asked it to open, so link
// tests check them without opening anything.
class UpdateWindowTest : public ShellTest {
protected:
    // Loads the window and waits for its own check.
    Panel Check(VKCheckUpdateWindowController& controller) {
        // The spy is made before window() loads, so a checkFinished sent while loading is still
        // recorded.
        QSignalSpy done(&controller, &VKCheckUpdateWindowController::checkFinished);
        controller.window();
        // Fifteen seconds is more than the two 5000 ms network timeouts the fixture sets, so a
        // check that runs into them still ends in time.
        EXPECT_TRUE(done.wait(15000)) << "the check never ended";
        return controller.panel();
    }
    velmora::platform::RecordingWorkspace workspace;
};

// Looks up feature1, feature2 and so on among the list's direct children and stops at the first
// name that is missing; with no feature1 the result is empty.
QList<QLabel*> FeatureLines(const VKCheckUpdateWindowController& controller) {
    QList<QLabel*> lines;
    for (int i = 1;; ++i) {
        auto* line = controller.showVersionScrollView()->findChild<QLabel*>(
            QStringLiteral("feature%1").arg(i), Qt::FindDirectChildrenOnly);
        if (!line)
            return lines;
        lines << line;
    }
}

}  // namespace

TEST_F(UpdateWindowTest, TheCheckChoosesItsPanel) {
    // Each response is compared with this installed version 11: "12" given as a string counts as
    // newer, the integer 11 as equal, and a JSON body, not being a property list, as no update.
    PrivateSettings::shared().setValue("VersionCheck", 11);
    struct Case {
        const char* what;
        QByteArray response;
        bool closedPort;
        Panel panel;
    } cases[] = {
        {"newer, as a string", Http(200, UpdatePlist("<string>12</string>")), false,
         Panel::HaveUpdate},
        {"equal", Http(200, UpdatePlist("<integer>11</integer>")), false, Panel::NoUpdate},
        {"not a property list", Http(200, "{\"VersionCheck\": 99}"), false, Panel::NoUpdate},
        {"nobody listens", QByteArray(), true, Panel::NoNetwork},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // In the closed-port case the server is still made but the link points at a port nobody
        // listens on, so the request is refused and the check ends on NoNetwork.
        LoopbackServer server(c.response);
        SetLinks(c.closedPort ? QString("http://127.0.0.1:%1/").arg(ClosedPort())
                              : server.Url("/update.plist"));
        VKCheckUpdateWindowController controller(&workspace);
        // Before window() loads, no check has run and the panel is Checking.
        EXPECT_EQ(controller.panel(), Panel::Checking);
        EXPECT_EQ(Check(controller), c.panel);
        for (const char* outlet :
             {"checkProgressView", "noNetworkView", "noUpdateView", "haveUpdateView"}) {
            const bool shown = !controller.window()->findChild<QWidget*>(outlet)->isHidden();
            // Only one of the four views is visible: the one that matches the panel, with
            // NoNetwork falling through to noNetworkView.
            const char* expected = c.panel == Panel::HaveUpdate ? "haveUpdateView"
                                   : c.panel == Panel::NoUpdate ? "noUpdateView"
                                                                : "noNetworkView";
            EXPECT_EQ(shown, QString(outlet) == expected) << outlet;
        }
    }
}

TEST_F(UpdateWindowTest, FeatureLinesRunTopDownAtTheirWrappedHeights) {
    VKCheckUpdateWindowController controller(&workspace);
    controller.window();
    const QString longLine =
        "Deep scans of large disks keep going past unreadable sectors and say which ranges "
        "could not be read, instead of stopping at the first one they meet on the way.";
    controller.whatIsNewVersionDiff(QVariantMap{
        {"VersionCheck", 2}, {"Version", "2.0"}, {"1", "Faster scans"}, {"2", longLine}});
    ASSERT_EQ(controller.panel(), Panel::HaveUpdate);
    EXPECT_EQ(controller.titleLable()->text(), "Velmora 2.0 has been released.");
    EXPECT_EQ(controller.versionLabel()->text(), "New features of Version 2.0:");

    // The expected height of the long line is measured with the same font at width 200, so that it
    // wraps as the label does.
    const QFont measure = velmora::ui::FontRegistry::SystemFont(10);
    const qreal longHeight =
        VKCheckUpdateWindowController::heightForStringDrawing(longLine, measure, 200);
    ASSERT_GT(longHeight, 25) << "the long line wraps";
    const QList<QLabel*> lines = FeatureLines(controller);
    ASSERT_EQ(lines.size(), 2);
    // The label shows the entry's key, a dot and the text; the tooltip holds the bare text.
    EXPECT_EQ(lines[0]->text(), "1.Faster scans");
    EXPECT_EQ(lines[0]->toolTip(), "Faster scans");
    EXPECT_EQ(lines[0]->geometry().top(), 0) << "line 1 on top";
    EXPECT_EQ(lines[0]->height(), 25);
    EXPECT_EQ(lines[1]->geometry().top(), 25);
    EXPECT_EQ(lines[1]->height(), qRound(longHeight));
    EXPECT_EQ(lines[1]->width(), 380);
    const int listHeight = controller.showVersionScrollView()->height();
    EXPECT_EQ(listHeight, std::max(99, static_cast<int>(30 + longHeight)));

    // Only the number and the name: an empty list, 99 high; a new check
    // leaves no lines of the old one behind.
    controller.whatIsNewVersionDiff(QVariantMap{{"VersionCheck", "3"}, {"Version", "3.0"}});
    EXPECT_TRUE(FeatureLines(controller).isEmpty());
    EXPECT_EQ(controller.showVersionScrollView()->height(), 99);
}

TEST_F(UpdateWindowTest, ClosingTellsTheDelegateAndTheLinkOpensTheDownloadPage) {
    // IniURL is empty and only the download page is set, so the check has no address to ask.
    SetLinks(QString(), "https://example.invalid/download");
    CountingDelegate delegate;
    VKCheckUpdateWindowController controller(&workspace);
    controller.setDelegate(&delegate);
    // No address configured: the window says so, and blames no network.
    EXPECT_EQ(Check(controller), Panel::NotConfigured);
    QWidget* notConfigured = controller.window()->findChild<QWidget*>("notConfiguredView");
    ASSERT_NE(notConfigured, nullptr);
    EXPECT_FALSE(notConfigured->isHidden());
    const QString said = notConfigured->findChild<QLabel*>("noteText")->text();
    EXPECT_TRUE(said.contains(QStringLiteral("No update address is configured")))
        << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("network"))) << said.toStdString();
    EXPECT_TRUE(controller.window()->findChild<QWidget*>("noNetworkView")->isHidden());
    controller.window()->show();
    // The title bar's close button and a panel's close button end the same way.
    controller.window()->close();
    EXPECT_EQ(delegate.roots, 1);
    EXPECT_TRUE(controller.window()->isHidden());
    notConfigured->findChild<QPushButton*>("closeButton")->click();
    EXPECT_EQ(delegate.roots, 2);

    // A newer version puts up the update panel, whose updateClickHere button opens UpdateURL
    // through the workspace.
    controller.whatIsNewVersionDiff(QVariantMap{{"VersionCheck", 5}, {"Version", "5"}});
    controller.window()->findChild<QPushButton*>("updateClickHere")->click();
    EXPECT_EQ(workspace.urls, std::vector<std::string>{"https://example.invalid/download"});
    SetLinks(QString());
    // With UpdateURL now empty the action opens nothing, and the list of opened addresses stays at
    // one entry.
    controller.updateClickHereAction();
    EXPECT_EQ(workspace.urls.size(), 1u) << "no address: nothing opens";
}

TEST_F(UpdateWindowTest, UpdatePanelScreenshot) {
    VKCheckUpdateWindowController controller(&workspace);
    controller.window()->show();
    QDir().mkpath(VELMORA_SCREENSHOT_DIR);
    // The grab comes straight after show(), so it shows the window before its check has reported.
    EXPECT_TRUE(controller.window()->grab().save(VELMORA_SCREENSHOT_DIR "/update_checking.png"));
    controller.whatIsNewVersionDiff(
        QVariantMap{{"VersionCheck", 2},
                    {"Version", "0.2.0"},
                    {"1", "Deep scans go on past unreadable sectors and list them."},
                    {"2", "Result files load faster."},
                    {"3",
                     "The disk list shows disks as they are attached, without a restart, and keeps "
                     "the chosen row."}});
    const QImage shot = controller.window()->grab().toImage();
    // Three feature lines, one of them wrapping, leave the window at its fixed kWidth by kHeight.
    EXPECT_EQ(shot.size(),
              QSize(VKCheckUpdateWindowController::kWidth, VKCheckUpdateWindowController::kHeight));
    EXPECT_TRUE(shot.save(VELMORA_SCREENSHOT_DIR "/update_window.png"));
}
