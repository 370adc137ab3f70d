// The folder panel of a recovery as the program shows it: it opens where the
// user who started the program keeps files, not in the folder the program
// was started from nor in root's home.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include "Browser/VKRecoverFolderSheet.h"
#include "Windows/WindowTestSupport.h"
#include "support/TestSupport.h"

namespace velmora::browser {
namespace {

TEST(RecoverFolderSheet, OpensInTheInvokingUsersHomeAndOffersItBesideTheRoot) {
    const passwd* user = getpwuid(getuid());
    if (!user || !QDir(QString::fromLocal8Bit(user->pw_dir)).exists())
        GTEST_SKIP() << "the account running the test has no home folder";
    const QString userHome = QDir(QString::fromLocal8Bit(user->pw_dir)).absolutePath();
    // The process's own home and its working folder are elsewhere, as they
    // are for a program that pkexec starts as root.
    QTemporaryDir processHome, startFolder;
    ASSERT_TRUE(processHome.isValid() && startFolder.isValid());
    test::ScopedEnv home("HOME", processHome.path().toLocal8Bit().constData());
    test::ScopedEnv invoker("PKEXEC_UID", std::to_string(getuid()).c_str());
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(startFolder.path()));

    QWidget window;
    FileDialogFolderSheet sheet;
    sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(),
                [](std::optional<QString>, QRect) {});
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), userHome);
    const QList<QUrl> sidebar = dialog->sidebarUrls();
    EXPECT_TRUE(sidebar.contains(QUrl::fromLocalFile(userHome)));
    EXPECT_FALSE(sidebar.contains(QUrl::fromLocalFile(processHome.path())));
    dialog->reject();
    windows::testing::Pump();
    QDir::setCurrent(cwd);
}

// Building the panel looks up every icon it shows, thousands of file probes
// where the icon theme's cache is stale: a second recovery shows the same
// panel again, and its answer goes to the second recovery only.
TEST(RecoverFolderSheet, ASecondRecoveryShowsTheSamePanelAgain) {
    QWidget window;
    FileDialogFolderSheet sheet;
    std::vector<std::string> answers;
    sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(),
                [&](std::optional<QString>, QRect) { answers.push_back("first"); });
    QPointer<QFileDialog> panel = window.findChild<QFileDialog*>();
    ASSERT_FALSE(panel.isNull());
    auto* typed = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(typed, nullptr);
    typed->setText(QStringLiteral("typed for the first"));
    panel->reject();
    windows::testing::Pump();
    sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(),
                [&](std::optional<QString>, QRect) { answers.push_back("second"); });
    windows::testing::Pump();
    ASSERT_FALSE(panel.isNull());
    EXPECT_EQ(window.findChildren<QFileDialog*>(), QList<QFileDialog*>{panel.data()});
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(typed->text().isEmpty()) << "a name typed for one recovery is not another's";
    panel->reject();
    windows::testing::Pump();
    EXPECT_EQ(answers, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
}  // namespace velmora::browser
