/*
 * Tests the notice shown when a chosen volume cannot be opened. It covers how its modal run ends,
 * how its help link opens through the resolver, and its note for APFS and other volumes. It also
 * covers the Desktop entry's wording and layout, the fade-out when quitting, and where its texts
 * come from. Each test builds a fresh controller around a recording workspace. Modal runs go
 * through the fixture's `modal` member: `runModal` hands the window to the next scripted callback,
 * which acts on it while the run is open.
 */
#include "Windows/APFSScanWindowController.h"

#include <QLabel>
#include <QPushButton>

#include "UIPlatform/Texts.h"
#include "Widgets/VKHandButton.h"
#include "WindowTestSupport.h"
#include "platform/desktop/Workspace.h"

namespace velmora::windows {
namespace {

using testing::Pump;

class APFSNoticeTest : public testing::WindowTest {
protected:
    // Records each URL it is asked to open in `urls`, so the link tests can check what would have
    // opened.
    platform::RecordingWorkspace workspace;
};

// OK, the close button, Escape and Return on the focused OK end the run.
TEST_F(APFSNoticeTest, OkAndTheCloseButtonEndTheModalRun) {
    // A new notice and a new script entry per way, because each run consumes one callback.
    for (const char* how : {"ok", "close", "escape", "return"}) {
        SCOPED_TRACE(how);
        APFSScanWindowController notice(&workspace);
        bool ended = false;
        modal.script.push_back([&](QWidget* window) {
            Pump();  // the fade-in ends at 1 and closes nothing
            EXPECT_TRUE(window->isVisible());
            const std::string way = how;
            // Key clicks go to the focused widget, since Return must trigger the focused OK. The
            // window itself is used when nothing has focus.
            QWidget* focused = window->focusWidget() ? window->focusWidget() : window;
            if (way == "ok")
                notice.okButton()->click();
            else if (way == "escape")
                QTest::keyClick(focused, Qt::Key_Escape);
            else if (way == "return")
                QTest::keyClick(focused, Qt::Key_Return);
            else
                window->close();
            // Read inside the callback, while the run is still open, to see the window had already
            // gone.
            ended = !window->isVisible();
            // The value is handed back to the modal run. The test does not check it.
            return 99;
        });
        notice.runModal();
        EXPECT_TRUE(ended);
        // The fixture records the class name of each window run modally.
        EXPECT_EQ(modal.shown.back(), "APFSScanWindowController");
    }
    // Every `runModal` above found a scripted callback waiting.
    EXPECT_EQ(modal.unscripted, 0);
}

TEST_F(APFSNoticeTest, TheHelpLinkOpensItsAddressOrNothing) {
    const struct {
        const char* address;
        std::vector<std::string> opened;
    } cases[] = {{"https://example.org/apfs", {"https://example.org/apfs"}}, {"", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        workspace.urls.clear();
        APFSScanWindowController notice(&workspace);
        notice.setLinkResolver([&](const QString& key) {
            // The notice must ask the resolver for this exact key.
            EXPECT_EQ(key, "APFS_HELP_URL");
            return QString::fromLatin1(c.address);
        });
        notice.linkButton()->click();
        EXPECT_EQ(workspace.urls, c.opened);
    }
}

// Only an APFS volume is called one, with the help link on APFS volumes;
// any other volume that cannot be opened is named for what it is.
TEST_F(APFSNoticeTest, OnlyAnApfsVolumeIsCalledOne) {
    const struct {
        bool apfs;
        const char* note;
    } cases[] = {
        {true,
         "The volume you chose is an APFS volume that cannot be opened for scanning. Choose the "
         "disk that holds it, or another volume."},
        {false,
         "The volume you chose cannot be opened for scanning. Choose the disk that holds it, or "
         "another volume."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.apfs);
        APFSScanWindowController notice(&workspace);
        notice.setApfs(c.apfs);
        // Shown, because `isVisible` on the link is false while its window is hidden.
        notice.window()->show();
        EXPECT_EQ(notice.noteLabel()->text(), c.note);
        EXPECT_EQ(notice.linkButton()->isVisible(), c.apfs);
        // The label must be at least as tall as its wrapped text needs at its width, so no line is
        // cut off.
        EXPECT_GE(notice.noteLabel()->height(),
                  notice.noteLabel()->heightForWidth(notice.noteLabel()->width()));
        notice.window()->hide();
    }
}

// Chosen through the Desktop entry, the notice names the volume that entry
// stands for (with its device node when there is one) and why it cannot be
// scanned, and the whole text shows.
TEST_F(APFSNoticeTest, TheDesktopNoticeNamesItsVolumeAndWhy) {
    const struct {
        const char* name;
        const char* device;
        bool apfs;
        const char* note;
    } cases[] = {
        {"System", "/dev/nvme0n1p2", false,
         "Desktop lies on the volume \u201CSystem\u201D (/dev/nvme0n1p2), which cannot be "
         "opened for scanning: the system does not allow Velmora to read it. Choose the disk "
         "that holds it, or another volume."},
        {"Macintosh HD", "", true,
         "Desktop lies on the volume \u201CMacintosh HD\u201D, an APFS volume that cannot be "
         "opened for scanning. Choose the disk that holds it, or another volume."},
        {"A volume with a rather long label of many words", "/dev/disk/by-id/some-long-name-part9",
         false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        APFSScanWindowController notice(&workspace);
        notice.setApfs(c.apfs);
        // The APFS flag is given both to `setApfs` and with the volume, matching what the Desktop
        // entry reports.
        notice.setDesktopVolume(QString::fromUtf8(c.name), QString::fromUtf8(c.device), c.apfs);
        notice.window()->show();
        // The long label has no exact expected text. It only has to appear in the note and fit in
        // the layout.
        if (c.note != nullptr)
            EXPECT_EQ(notice.noteLabel()->text(), QString::fromUtf8(c.note));
        EXPECT_TRUE(notice.noteLabel()->text().contains(QString::fromUtf8(c.name)));
        EXPECT_EQ(notice.linkButton()->isVisible(), c.apfs);
        EXPECT_GE(notice.noteLabel()->height(),
                  notice.noteLabel()->heightForWidth(notice.noteLabel()->width()));
        // The link and the button lie below the whole note, inside the window.
        const QWidget* content = notice.okButton()->parentWidget();
        for (const QWidget* below : {static_cast<const QWidget*>(notice.linkButton()),
                                     static_cast<const QWidget*>(notice.okButton())}) {
            EXPECT_GT(below->geometry().top(), notice.noteLabel()->geometry().bottom());
            EXPECT_LE(below->geometry().bottom(), content->height());
        }
        notice.window()->hide();
    }
}

TEST_F(APFSNoticeTest, QuittingWhileOpenFadesOutThenEndsTheRun) {
    APFSScanWindowController notice(&workspace);
    bool firstAnswer = true;
    modal.script.push_back([&](QWidget* window) {
        Pump();
        // The first request to quit is refused, and a fade-out starts instead.
        firstAnswer = notice.applicationShouldTerminate();
        Pump();  // the fade to 0 ends the run and closes the window
        EXPECT_FALSE(window->isVisible());
        return 0;
    });
    notice.runModal();
    EXPECT_FALSE(firstAnswer);
    EXPECT_TRUE(notice.shuttingDown());
    // Once shutting down, a second request to quit is allowed.
    EXPECT_TRUE(notice.applicationShouldTerminate());
}

TEST_F(APFSNoticeTest, ItsTextsComeFromTheTable) {
    APFSScanWindowController notice(&workspace);
    // The title comes from the texts table, not a fixed string.
    EXPECT_EQ(notice.titleLabel()->text(), ui::texts::Text("WINDOW_TOP_TITLE"));
    // A label text still starting with "PLX_" would show a table key rather than its text.
    for (auto* label : notice.window()->findChildren<QLabel*>())
        EXPECT_FALSE(label->text().startsWith("PLX_")) << label->text().toStdString();
    EXPECT_FALSE(notice.linkButton()->text().startsWith("PLX_"));
}

}  // namespace
}  // namespace velmora::windows
