// The folder panel of a recovery as the program shows it: it opens where the
// user who started the program keeps files, not in the folder the program
// was started from nor in root's home.
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "Browser/VKRecoverFolderSheet.h"
#include "QtPrinters.h"
#include "Resources/ImageRegistry.h"
#include "UIPlatform/UserDefaults.h"
#include "Windows/VKRootWindowController.h"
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

    ui::UserDefaults::standard().remove(QStringLiteral("recoveryFolder"));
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

// The panel opens where the last recovery went, as Import opens where the
// last result file was; with that folder gone, in the user's home again.
TEST(RecoverFolderSheet, OpensWhereTheLastRecoveryWent) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString chosen = parent.filePath(QStringLiteral("Recovered"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    QWidget window;
    FileDialogFolderSheet sheet;
    std::optional<QString> answer;
    sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(),
                [&](std::optional<QString> folder, QRect) { answer = folder; });
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(chosen);
    dialog->selectFile(chosen);
    static_cast<QDialog*>(dialog)->accept();
    windows::testing::Pump();
    ASSERT_TRUE(answer.has_value());
    sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(),
                [](std::optional<QString>, QRect) {});
    EXPECT_EQ(QDir(dialog->directory()).absolutePath(), QDir(*answer).absolutePath());
    dialog->reject();
    windows::testing::Pump();
    ui::UserDefaults::standard().remove(QStringLiteral("recoveryFolder"));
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

// The panel as the browser places it: every column is shown whole, the
// dates above all, within the list's width.
TEST(RecoverFolderSheet, TheColumnsFitTheirContents) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Holiday photos from the summer")));
    QWidget window;
    window.resize(916, 560);
    window.show();
    FileDialogFolderSheet sheet;
    sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"),
                QRect(100, 100, 900, 480), [](std::optional<QString>, QRect) {});
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    dialog->setDirectory(home.path());
    auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    for (int i = 0; i < 400 && tree->model()->rowCount(tree->rootIndex()) == 0; ++i)
        QTest::qWait(10);
    ASSERT_GT(tree->model()->rowCount(tree->rootIndex()), 0);
    windows::testing::Pump();
    QHeaderView* header = tree->header();
    ASSERT_GE(header->count(), 4);
    for (int column = 1; column < header->count(); ++column) {
        SCOPED_TRACE(column);
        EXPECT_GE(header->sectionSize(column),
                  static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column))
            << "contents cut";
        EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)) << "title cut";
        EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column),
                  tree->viewport()->width())
            << "past the list's right edge";
    }
    dialog->reject();
    windows::testing::Pump();
}

// Every file panel (the recovery's folder, saving and importing a result)
// shows its side bar's places whole: Qt's default width cut a home folder
// named "cloudsdk" to "clouds". The dates and kinds are whole as well.
TEST(RecoverFolderSheet, EveryPanelShowsItsPlacesAndColumnsWhole) {
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString longPlace = parent.filePath(QStringLiteral("a home folder with a long name"));
    ASSERT_TRUE(QDir().mkpath(longPlace));
    QWidget window;
    window.resize(916, 596);
    window.show();
    FileDialogFolderSheet sheet;
    QFileDialog save(&window, QString(), parent.path(), QStringLiteral("*.Velmora"));
    save.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    save.setAcceptMode(QFileDialog::AcceptSave);
    QFileDialog import(nullptr, QString(), parent.path(), QStringLiteral("Velmora (*.Velmora)"));
    import.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    import.setFileMode(QFileDialog::ExistingFile);
    struct Case {
        const char* name;
        QFileDialog* panel;
    };
    const QList<QUrl> places{QUrl::fromLocalFile(QDir::rootPath()), QUrl::fromLocalFile(longPlace)};
    for (QFileDialog* panel : {&save, &import})
        windows::ShowPanelPlaces(*panel, places);
    sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(0, 0, 900, 521),
                [](std::optional<QString>, QRect) {});
    QFileDialog* recovery = nullptr;
    for (QFileDialog* panel : window.findChildren<QFileDialog*>())
        if (panel != &save)
            recovery = panel;
    ASSERT_NE(recovery, nullptr);
    for (const Case& c :
         {Case{"save", &save}, Case{"import", &import}, Case{"recovery", recovery}}) {
        SCOPED_TRACE(c.name);
        c.panel->show();
        c.panel->setDirectory(parent.path());
        auto* tree = c.panel->findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(tree, nullptr);
        for (int i = 0; i < 400 && tree->model()->rowCount(tree->rootIndex()) == 0; ++i)
            QTest::qWait(10);
        windows::testing::Pump();
        auto* sidebar = c.panel->findChild<QListView*>(QStringLiteral("sidebar"));
        ASSERT_NE(sidebar, nullptr);
        ASSERT_GT(sidebar->model()->rowCount(), 0);
        EXPECT_GE(sidebar->viewport()->width(), sidebar->sizeHintForColumn(0)) << "a place cut";
        EXPECT_FALSE(sidebar->horizontalScrollBar()->isVisible()) << "a place cut";
        QHeaderView* header = tree->header();
        for (int column = 1; column < header->count(); ++column) {
            SCOPED_TRACE(column);
            EXPECT_GE(header->sectionSize(column),
                      static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(column))
                << "contents cut";
        }
        c.panel->hide();
    }
    recovery->reject();
    windows::testing::Pump();
}

// The closed panel hands the keyboard back to the browser's window: a
// window left inactive takes the next click to become active, and that
// activation closes the menu the click opened.
TEST(RecoverFolderSheet, TheWindowIsActiveAgainOnceThePanelCloses) {
    QWidget window;
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    FileDialogFolderSheet sheet;
    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(),
                    [](std::optional<QString>, QRect) {});
        auto* dialog = window.findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
        if (accept)
            static_cast<QDialog*>(dialog)->accept();
        else
            dialog->reject();
        windows::testing::Pump();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 2000));
        EXPECT_EQ(QApplication::activeWindow(), &window);
    }
}

// A recovery makes the folder it is given: a name typed for a folder not
// made yet is an answer, by the return key or by the panel's button, with
// no box in between. A name the panel cannot take stays in the field, with
// the keyboard, to be mended.
TEST(RecoverFolderSheet, ANewFolderNameTypedIsTheAnswer) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Photos")));
    QFile file(home.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        const char* typed;
        bool byButton;
        const char* answer;  // null: the panel stays open
    };
    const Case cases[] = {
        {"Recovered", false, "Recovered"},
        {"Recovered today", true, "Recovered today"},
        {"Photos/From the card", false, "Photos/From the card"},
        {"Photos", false, "Photos"},
        {"notes.txt", false, nullptr},
    };
    QWidget window;
    window.resize(600, 400);
    window.show();
    FileDialogFolderSheet sheet;
    // Any box the panel raises is a dead end for the user: noted and closed
    // (it would wait for a person).
    QStringList boxes;
    QTimer boxCloser;
    QObject::connect(&boxCloser, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) {
                boxes << box->text();
                box->reject();
            }
        }
    });
    boxCloser.start(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::optional<QString> answer;
        bool answered = false;
        sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(),
                    [&](std::optional<QString> folder, QRect) {
                        answered = true;
                        answer = folder;
                    });
        auto* dialog = window.findChild<QFileDialog*>();
        ASSERT_NE(dialog, nullptr);
        dialog->setDirectory(home.path());
        dialog->activateWindow();
        auto* typed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(typed, nullptr);
        typed->setFocus();
        QTest::keyClicks(typed, QString::fromUtf8(c.typed));
        windows::testing::Pump();
        QPushButton* choose = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                                  ->button(QDialogButtonBox::Open);
        ASSERT_NE(choose, nullptr);
        if (c.byButton) {
            EXPECT_TRUE(choose->isEnabled()) << "the button is off for a new name";
            choose->click();
        } else {
            QTest::keyClick(typed, Qt::Key_Return);
        }
        windows::testing::Pump();
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char(' ')).toStdString();
        boxes.clear();
        if (c.answer) {
            EXPECT_TRUE(answered);
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(QDir::cleanPath(*answer),
                      QDir::cleanPath(home.filePath(QString::fromUtf8(c.answer))));
            EXPECT_FALSE(dialog->isVisible());
        } else {
            EXPECT_FALSE(answered);
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(dialog->focusWidget(), typed);
            EXPECT_EQ(typed->text(), QString::fromUtf8(c.typed));
            dialog->reject();
            windows::testing::Pump();
        }
    }
}

// Qt's own icon lookups go to no icon theme's folders (each name would be
// probed in hundreds of folders), and the panel still has its pictures.
TEST(RecoverFolderSheet, ThePanelAsksNoIconThemeAndKeepsItsPictures) {
    const QStringList before = QIcon::themeSearchPaths();
    // A machine with icon themes installed in a folder of its own.
    QTemporaryDir themes;
    ASSERT_TRUE(themes.isValid());
    ASSERT_TRUE(QDir(themes.path()).mkpath(QStringLiteral("hicolor/48x48/apps")));
    QIcon::setThemeSearchPaths(before + QStringList{themes.path()});
    ui::ImageRegistry::StopThemeLookups();
    for (const QString& path : QIcon::themeSearchPaths())
        EXPECT_TRUE(path.startsWith(QLatin1Char(':'))) << path.toStdString() << " is on the disk";
    QWidget window;
    FileDialogFolderSheet sheet;
    sheet.Begin(&window, QStringLiteral("Choose"), QStringLiteral("Recover"), QRect(),
                [](std::optional<QString>, QRect) {});
    auto* dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    for (const char* name : {"backButton", "forwardButton", "toParentButton", "newFolderButton"}) {
        auto* button = dialog->findChild<QToolButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->icon().isNull()) << name;
    }
    // The program's own theme pictures still come from their files.
    if (QDir(QStringLiteral("/usr/share/icons/Adwaita")).exists())
        EXPECT_NE(ui::ImageRegistry::Origin(QStringLiteral("3IconImage")),
                  ui::ImageOrigin::Placeholder);
    dialog->reject();
    windows::testing::Pump();
    QIcon::setThemeSearchPaths(before);
}

}  // namespace
}  // namespace velmora::browser
