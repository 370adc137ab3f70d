// The recovery's progress window and the two windows that close a recovery.
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include "UIPlatform/Texts.h"
#include "WindowTestSupport.h"
#include "Windows/RecoveryWindowParts.h"
#include "Windows/VKScanEndSaveWindowController.h"
#include "Windows/VKScanNotEndSaveWindowController.h"
#include "Windows/VKShowScanProgressWindowController.h"
#include "platform/desktop/Workspace.h"

namespace velmora::windows {
namespace {

using Panel = VKShowScanProgressWindowController::Panel;
using testing::Pump;

// Records every code handed to stopButtonAction, in call order, so a test can compare the whole
// sequence of delegate calls at once.
struct RecordingDelegate : VKShowScanProgressWindowControllerDelegate {
    std::vector<int> codes;
    void stopButtonAction(int code) override { codes.push_back(code); }
};

// The modal member used by the tests, with its script, IsRunning and unscripted, comes from
// WindowTest; the fixture adds only a workspace that records what it was asked to open.
class RecoveryWindowsTest : public testing::WindowTest {
protected:
    // Its folders vector collects each folder path it was asked to open, so a test can check both
    // the paths and how many times each was opened.
    platform::RecordingWorkspace workspace;
};

// Each case runs its steps inside one modal run of a fresh progress window, then checks the panel
// left showing, the codes the delegate heard and whether the run ended early.
TEST_F(RecoveryWindowsTest, ProgressPanelsFollowTheButtons) {
    // Steps: "stop", "no", "yes", "full" (the bridge's no-space report),
    // "continue", "cancel".
    const struct {
        const char* name;
        std::vector<const char*> steps;
        Panel panel;
        // The codes seen here: stop, no and continue report 1, while yes and cancel report 2;
        // "full" reports nothing itself, so {"stop","full"} yields only the stop's 1.
        std::vector<int> codes;
        // True when the run returned 0 instead of the script's 7, which in these cases happens
        // only after yes or cancel.
        bool runEnded;
    } cases[] = {
        {"opens on progress", {}, Panel::Progress, {}, false},
        {"stop asks", {"stop"}, Panel::StopConfirmation, {1}, false},
        {"stop then no resumes", {"stop", "no"}, Panel::Progress, {1, 1}, false},
        {"stop then yes stops", {"stop", "yes"}, Panel::StopConfirmation, {1, 2}, true},
        {"full", {"full"}, Panel::NoSpace, {}, false},
        {"full replaces the question", {"stop", "full"}, Panel::NoSpace, {1}, false},
        {"full then continue", {"full", "continue"}, Panel::Progress, {1}, false},
        {"full then cancel", {"full", "cancel"}, Panel::NoSpace, {2}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller and delegate per case keep the panel and recorded codes from leaking
        // between cases.
        VKShowScanProgressWindowController progress;
        RecordingDelegate delegate;
        progress.setDelegate(&delegate);
        // The scripted entry runs while the modal loop holds the window, so the clicks act as a
        // user's would during a real run.
        modal.script.push_back([&](QWidget*) {
            // Copying each step into a std::string lets the == comparisons below compare text
            // rather than pointers.
            for (const std::string step : c.steps) {
                if (step == "stop")
                    progress.stopButton()->click();
                else if (step == "no")
                    progress.noButton()->click();
                else if (step == "yes")
                    progress.yesButton()->click();
                else if (step == "full")
                    progress.setNoMemeryViewHidden();
                else if (step == "continue")
                    progress.continueButton()->click();
                else if (step == "cancel")
                    progress.cancelButton()->click();
            }
            // Any answer but 0 tells the check below that no button ended the run; 7 is simply
            // distinct from 0.
            return 7;
        });
        const int answer = ui::Modal().RunModal(progress.window());
        EXPECT_EQ(progress.visiblePanel(), c.panel);
        EXPECT_EQ(delegate.codes, c.codes);
        // Yes and cancel end the run (answer 0) before the delegate hears.
        EXPECT_EQ(answer == 0, c.runEnded);
        // Whatever panel ends up visible, the warning label keeps the stop-node text.
        EXPECT_EQ(progress.warningNode()->text(), ui::texts::Text("PLX_FOUR_RECOVERY_STOP_NODE"));
    }
}

// The delegate samples the modal runner at the moment it hears code 2, proving the run already
// ended by then.
TEST_F(RecoveryWindowsTest, YesEndsTheRunBeforeTheDelegateHears) {
    VKShowScanProgressWindowController progress;
    struct : VKShowScanProgressWindowControllerDelegate {
        QWidget* window = nullptr;
        ui::ScriptedModalRunner* modal = nullptr;
        // Starts true so that a delegate never told code 2 fails the expectation instead of
        // passing by default.
        bool runningWhenTold = true;
        void stopButtonAction(int code) override {
            if (code == 2)
                runningWhenTold = modal->IsRunning(window);
        }
    } delegate;
    delegate.window = progress.window();
    delegate.modal = &modal;
    progress.setDelegate(&delegate);
    // Yes and cancel both report 2; each gets its own modal run on the same controller.
    for (auto* button : {progress.yesButton(), progress.cancelButton()}) {
        // Reset before each button so one button's result cannot satisfy the next check.
        delegate.runningWhenTold = true;
        modal.script.push_back([&](QWidget*) {
            button->click();
            return 7;
        });
        ui::Modal().RunModal(progress.window());
        EXPECT_FALSE(delegate.runningWhenTold) << button->objectName().toStdString();
    }
}

// The window is shown and closed directly, outside any modal run, to exercise the close event
// itself.
TEST_F(RecoveryWindowsTest, ClosingTheProgressWindowAsksToStop) {
    // From the progress panel the close pauses and asks, as the stop button
    // does; from the no-space panel (already paused by the bridge) it only
    // asks; the window stays, so the recovery never runs on out of reach.
    const struct {
        const char* name;
        bool full;
        std::vector<int> codes;
    } cases[] = {{"progress", false, {1}}, {"no space", true, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VKShowScanProgressWindowController progress;
        RecordingDelegate delegate;
        progress.setDelegate(&delegate);
        progress.window()->show();
        if (c.full)
            progress.setNoMemeryViewHidden();
        // close() returns false because the window refuses the close event and switches panels
        // instead.
        EXPECT_FALSE(progress.window()->close());
        // Pumping the event loop lets any deferred hide happen, so the visibility check below
        // would catch it.
        Pump();
        EXPECT_TRUE(progress.window()->isVisible());
        EXPECT_EQ(progress.visiblePanel(), Panel::StopConfirmation);
        EXPECT_EQ(delegate.codes, c.codes);
    }
}

// changeProgressValue takes the file name by pointer; nullptr updates only the bar.
TEST_F(RecoveryWindowsTest, ProgressMovesTheBarAndANullNameKeepsTheLast) {
    VKShowScanProgressWindowController progress;
    const QString name = QStringLiteral("IMG_0001.JPG");
    progress.changeProgressValue(25.0, &name);
    progress.changeProgressValue(60.0, nullptr);
    // 25.0 then 60.0 leaves the bar at the last value, 60, while the label still shows the name
    // from the first call.
    EXPECT_EQ(progress.progressBar()->value(), 60);
    EXPECT_EQ(progress.scaningFileName()->text(), name);
    // No delegate: the buttons tell nobody and nothing breaks.
    progress.stopButton()->click();
    progress.noButton()->click();
    EXPECT_EQ(progress.visiblePanel(), Panel::Progress);
}

TEST_F(RecoveryWindowsTest, TheFolderLinkOpensTheFolderOrNothing) {
    const struct {
        const char* path;
        std::vector<std::string> opened;
    } cases[] = {{"/home/ann/Recovered <1>", {"/home/ann/Recovered <1>"}}, {"", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        workspace.folders.clear();
        // The recording workspace is passed in so every folder the window opens lands in
        // workspace.folders.
        VKScanEndSaveWindowController finished(QString::fromUtf8(c.path), &workspace);
        EXPECT_EQ(finished.savePathLabel()->toolTip(), QString::fromUtf8(c.path));
        // The path is shown as text, never read as markup.
        EXPECT_EQ(finished.savePathLabel()->text().contains("<1>"), false);
        // Emitting linkActivated with "folder" stands for clicking the path link in the finished
        // window.
        emit finished.savePathLabel()->linkActivated(QStringLiteral("folder"));
        VKScanNotEndSaveWindowController stopped(&workspace);
        stopped.changeRecoveryFilesPoint(3, QString::fromUtf8(c.path));
        // The stopped window opens the path given to changeRecoveryFilesPoint, so each case opens
        // it once per window.
        stopped.jumpToSavePath();
        // Expected list is the case's list twice, one entry per window; the empty path gives an
        // empty list.
        std::vector<std::string> twice = c.opened;
        twice.insert(twice.end(), c.opened.begin(), c.opened.end());
        EXPECT_EQ(workspace.folders, twice);
    }
}

// A folder no program could open: the user is told where the files are.
TEST_F(RecoveryWindowsTest, AFolderThatCannotBeOpenedIsSaidWithItsPath) {
    // A workspace on which every open fails, forcing both windows into their fallback alert.
    struct NoOpener : platform::Workspace {
        bool OpenUrl(const std::string&) override { return false; }
        bool OpenFolder(const std::string&) override { return false; }
    } none;
    ui::ScriptedAlerts alerts;
    // Alerts go to the scripted presenter until it is reset to nullptr below, keeping other tests
    // unaffected.
    ui::SetAlertPresenter(&alerts);
    // One scripted answer for each of the two alerts expected.
    alerts.answers = {1, 1};
    VKScanEndSaveWindowController finished(QStringLiteral("/home/ann/Recovered"), &none);
    emit finished.savePathLabel()->linkActivated(QStringLiteral("folder"));
    VKScanNotEndSaveWindowController stopped(&none);
    stopped.changeRecoveryFilesPoint(3, QStringLiteral("/home/ann/Stopped"));
    stopped.jumpToSavePath();
    // Pumping delivers any alert posted after the calls return, before the count is checked.
    Pump();
    ui::SetAlertPresenter(nullptr);
    // ASSERT rather than EXPECT, so shown[0] and shown[1] are never read past the end.
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[0].message, ui::texts::Text("RECOVERY_FOLDER_NOT_OPENED_TITLE"));
    EXPECT_TRUE(alerts.shown[0].informative.endsWith("/home/ann/Recovered"))
        << alerts.shown[0].informative.toStdString();
    EXPECT_TRUE(alerts.shown[1].informative.endsWith("/home/ann/Stopped"));
    // Zero unscripted alerts means no alert appeared beyond the two answered ones.
    EXPECT_EQ(alerts.unscripted, 0);
}

TEST_F(RecoveryWindowsTest, TheStoppedWindowSaysHowManyFilesWereWrittenAndHowManyNot) {
    const struct {
        // The file count is a double, yet 1234 must print as a whole number with no decimals.
        double files;
        uint64_t notRecovered;
        const char* sentence;
    } cases[] = {
        {0, 0, "The recovery was stopped after 0 file(s)."},
        {1234, 0, "The recovery was stopped after 1234 file(s)."},
        {5, 2, "The recovery was stopped after 5 file(s). 2 file(s) could not be recovered."},
    };
    for (const auto& c : cases) {
        VKScanNotEndSaveWindowController stopped(&workspace);
        // The third argument is the count of files not recovered; with 0 the second sentence is
        // left out.
        stopped.changeRecoveryFilesPoint(c.files, QStringLiteral("/tmp/out"), c.notRecovered);
        EXPECT_EQ(stopped.noteLabel()->text(), c.sentence);
    }
}

// Files the recovery could not write turn the finished window's heading
// and message from success into a count of what is missing.
TEST_F(RecoveryWindowsTest, TheFinishedWindowSaysHowManyFilesWereNotRecovered) {
    // Each case sets the count and the optional list path; the list file's name appears in the
    // note only when a list path is given.
    const struct {
        uint64_t notRecovered;
        const char* list;
        const char* title;
        const char* note;
    } cases[] = {
        {0, "", "Recovery finished", "The recovered files are in the folder you chose."},
        {3, "", "Some files were not recovered",
         "3 of the ticked file(s) could not be recovered. The others are in the folder you "
         "chose."},
        {18446744073709551615ull, "", "Some files were not recovered",
         "18446744073709551615 of the ticked file(s) could not be recovered. The others are in "
         "the folder you chose."},
        {2, "/tmp/out/Velmora - files not recovered_0001.txt", "Some files were not recovered",
         "2 of the ticked file(s) could not be recovered. The others are in the folder you "
         "chose. The file \u201cVelmora - files not recovered_0001.txt\u201d in that folder "
         "names the missing ones."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        VKScanEndSaveWindowController finished(QStringLiteral("/tmp/out"), &workspace);
        // Height is taken before the message changes so the window can be shown to grow, not
        // shrink.
        const int height = finished.window()->height();
        finished.setNotRecoveredFiles(c.notRecovered, QString::fromUtf8(c.list));
        EXPECT_EQ(finished.titleLabel()->text(), c.title);
        EXPECT_EQ(finished.noteLabel()->text(), QString::fromUtf8(c.note));
        // A longer message makes the window taller, never runs into the
        // link below it or is cut.
        QLabel* note = finished.noteLabel();
        // A label at least as tall as heightForWidth needs at its width shows every wrapped line.
        EXPECT_GE(note->height(), note->heightForWidth(note->width()));
        // The link must start at or below the note's bottom edge, and the OK button at or below
        // the link's.
        EXPECT_GE(finished.savePathLabel()->y(), note->geometry().bottom());
        EXPECT_GE(finished.okButton()->y(), finished.savePathLabel()->geometry().bottom());
        EXPECT_GE(finished.window()->height(), height);
    }
}

// The count of the files written comes last: when none was, the window
// says so and speaks of no others in the folder, where only the list is.
TEST_F(RecoveryWindowsTest, TheFinishedWindowOfARecoveryThatWroteNothingSpeaksOfNoOthers) {
    // With zero recovered, the title becomes "No file was recovered" and the note drops the
    // sentence about other files in the folder.
    const struct {
        uint64_t recovered;
        uint64_t notRecovered;
        const char* list;
        const char* title;
        const char* note;
    } cases[] = {
        {9, 0, "", "Recovery finished",
         "9 file(s) were recovered. The recovered files are in the folder you chose."},
        {7, 2, "/tmp/out/Velmora - files not recovered.txt", "Some files were not recovered",
         "7 file(s) were recovered. 2 of the ticked file(s) could not be recovered. The others "
         "are in the folder you chose. The file \u201cVelmora - files not recovered.txt\u201d in "
         "that folder names the missing ones."},
        {0, 9, "/tmp/out/Velmora - files not recovered.txt", "No file was recovered",
         "None of the 9 ticked file(s) could be recovered. The file \u201cVelmora - files not "
         "recovered.txt\u201d in that folder names the missing ones."},
        {0, 2, "", "No file was recovered", "None of the 2 ticked file(s) could be recovered."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        VKScanEndSaveWindowController finished(QStringLiteral("/tmp/out"), &workspace);
        finished.setNotRecoveredFiles(c.notRecovered, QString::fromUtf8(c.list));
        // setRecoveredFiles is called after setNotRecoveredFiles, and the recovered count still
        // leads the note.
        finished.setRecoveredFiles(c.recovered);
        EXPECT_EQ(finished.titleLabel()->text(), c.title);
        EXPECT_EQ(finished.noteLabel()->text(), QString::fromUtf8(c.note));
        EXPECT_GE(finished.savePathLabel()->y(), finished.noteLabel()->geometry().bottom());
    }
}

// The three windows are white and frameless; over the white file list they
// read as windows only by their outline: every pixel of their edge is the
// line's, also after a longer message made a window taller.
TEST_F(RecoveryWindowsTest, EachWindowIsOutlinedAlongItsWholeEdge) {
    // Each window is put into a state with longer text first, so the outline is checked after any
    // growth.
    VKShowScanProgressWindowController progress;
    VKScanEndSaveWindowController finished(QStringLiteral("/tmp/out"), &workspace);
    finished.setNotRecoveredFiles(3, QStringLiteral("/tmp/out/Velmora - files not recovered.txt"));
    VKScanNotEndSaveWindowController stopped(&workspace);
    // The fourth argument is the list file's path; setDiskFull then changes the stopped window's
    // message as well.
    stopped.changeRecoveryFilesPoint(0, QStringLiteral("/tmp/out"), 2,
                                     QStringLiteral("/tmp/out/Velmora - files not recovered.txt"));
    stopped.setDiskFull();
    const struct {
        const char* name;
        QWidget* window;
    } windows[] = {{"progress", progress.window()},
                   {"finished", finished.window()},
                   {"stopped", stopped.window()}};
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        w.window->show();
        Pump();
        // grab renders the shown window into a pixmap whose edge pixels are then read one by one.
        const QImage picture = w.window->grab().toImage();
        ASSERT_FALSE(picture.isNull());
        const QRgb line = recovery::OutlineColor().rgb();
        // Counts edge pixels unlike the outline colour; corners are visited twice, which is
        // harmless since the expected count is 0.
        int off = 0;
        for (int x = 0; x < picture.width(); ++x) {
            off += picture.pixel(x, 0) != line;
            off += picture.pixel(x, picture.height() - 1) != line;
        }
        for (int y = 0; y < picture.height(); ++y) {
            off += picture.pixel(0, y) != line;
            off += picture.pixel(picture.width() - 1, y) != line;
        }
        EXPECT_EQ(off, 0) << "edge pixels not outlined";
        w.window->hide();
    }
}

// OK hides the finished window at once; a title-bar close starts a fade and hides it only after
// events run.
TEST_F(RecoveryWindowsTest, EndWindowsCloseAtOnceByOkAndFadingByTheTitleBar) {
    for (const char* how : {"ok", "close"}) {
        SCOPED_TRACE(how);
        VKScanEndSaveWindowController finished(QStringLiteral("/tmp/out"), &workspace);
        modal.script.push_back([&](QWidget* window) {
            Pump();
            if (std::string(how) == "ok") {
                finished.okButton()->click();
                EXPECT_FALSE(window->isVisible());
            } else {
                // close() refuses while the fade starts, so the window is still visible until the
                // next pump.
                EXPECT_FALSE(window->close());  // fades first
                EXPECT_TRUE(window->isVisible());
                Pump();
                EXPECT_FALSE(window->isVisible());
            }
            // Either way the modal run has ended by the time the script entry returns.
            EXPECT_FALSE(modal.IsRunning(window));
            return 7;
        });
        // runModal goes through the scripted runner, which hands this entry the window being run.
        finished.runModal();
    }
    // Zero unscripted runs means each runModal call was answered by a script entry.
    EXPECT_EQ(modal.unscripted, 0);
}

// Pictures for a person to look at: each panel of the progress window and
// both end windows; nothing drawn may be a raw key.
TEST_F(RecoveryWindowsTest, Pictures) {
    // A text that is still its key: capitals, digits and underscores.
    static const QRegularExpression rawKey(QStringLiteral("^[A-Z0-9]+_[A-Z0-9_]+$"));
    // Shows and pumps the window, saves a PNG into the shots directory, then checks that no
    // visible label or button text looks like an untranslated key.
    auto save = [](QWidget* window, const char* name) {
        window->show();
        Pump();
        // mkpath creates the shots directory if it is missing and leaves an existing one alone.
        QDir().mkpath(QStringLiteral(VELMORA_WINDOW_SHOTS_DIR));
        EXPECT_TRUE(
            window->grab().save(QStringLiteral(VELMORA_WINDOW_SHOTS_DIR "/") + name + ".png"));
        for (auto* label : window->findChildren<QLabel*>()) {
            // isVisibleTo(window) skips labels on hidden panels, so only the panel being pictured
            // is checked.
            if (label->isVisibleTo(window)) {
                EXPECT_FALSE(rawKey.match(label->text()).hasMatch()) << label->text().toStdString();
            }
        }
        for (auto* button : window->findChildren<QPushButton*>()) {
            if (button->isVisibleTo(window)) {
                EXPECT_FALSE(rawKey.match(button->text()).hasMatch())
                    << button->text().toStdString();
            }
        }
    };
    VKShowScanProgressWindowController progress;
    const QString name = QStringLiteral("Holiday 2024/IMG_0412.JPG");
    progress.changeProgressValue(42, &name);
    save(progress.window(), "recovery_progress");
    // Stop switches the same window to its stop confirmation panel before the second picture is
    // taken.
    progress.stopButton()->click();
    save(progress.window(), "recovery_progress_stop");
    // The no-space panel then replaces the stop question for the third picture.
    progress.setNoMemeryViewHidden();
    save(progress.window(), "recovery_progress_no_space");
    VKScanEndSaveWindowController finished(QStringLiteral("/home/ann/Recovered files"), &workspace);
    save(finished.window(), "recovery_finished");
    VKScanNotEndSaveWindowController stopped(&workspace);
    stopped.changeRecoveryFilesPoint(17, QStringLiteral("/home/ann/Recovered files"));
    save(stopped.window(), "recovery_stopped");
    VKScanEndSaveWindowController missing(QStringLiteral("/home/ann/Recovered files"), &workspace);
    missing.setNotRecoveredFiles(
        3, QStringLiteral("/home/ann/Recovered files/Velmora - files not recovered.txt"));
    save(missing.window(), "recovery_finished_not_all");
    VKScanNotEndSaveWindowController stoppedMissing(&workspace);
    // Passing 2 as the not-recovered count makes the stopped window add its second sentence.
    stoppedMissing.changeRecoveryFilesPoint(17, QStringLiteral("/home/ann/Recovered files"), 2);
    save(stoppedMissing.window(), "recovery_stopped_not_all");
}

}  // namespace
}  // namespace velmora::windows
