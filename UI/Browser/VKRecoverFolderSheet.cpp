#include "Browser/VKRecoverFolderSheet.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QUrl>

#include "UIPlatform/UserDefaults.h"
#include "Windows/VKRootWindowController.h"
#include "platform/AppPaths.h"

namespace velmora::browser {

namespace {

// The user's defaults key of the folder the last recovery went to.
constexpr char kLastFolderKey[] = "recoveryFolder";

// Qt's folder panel takes only a folder that is there: a new name typed
// gets its "Directory not found" box, a dead end that also takes the
// keyboard off the name. A recovery makes its destination itself, as the
// user who started the program (the panel runs as root and makes nothing),
// so a name typed for a folder not made yet is an answer like any other;
// the recovery's own checks judge where it would be made.
class RecoveryFolderPanel final : public QFileDialog {
public:
    explicit RecoveryFolderPanel(QWidget* parent) : QFileDialog(parent) {}

    // After the panel's options are set (they build its widgets).
    void takeNewNames() {
        typed_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // Qt turns its button off for a name that is not there yet, after
        // every change of the name or the folder shown: ours come after.
        if (typed_)
            connect(typed_, &QLineEdit::textChanged, this, [this] { allowNewName(); });
        connect(this, &QFileDialog::directoryEntered, this, [this] { allowNewName(); });
    }

    void accept() override {
        if (typed_ && !typed_->text().trimmed().isEmpty()) {
            // What is typed is the answer, not a folder the list still
            // shows chosen (the one a typed path goes through, say).
            if (auto* list = findChild<QListView*>(QStringLiteral("listView")))
                list->selectionModel()->clearSelection();
            if (namesNewFolder()) {
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
        // Refused (a file of that name, say): the name stays to be mended.
        if (isVisible() && typed_) {
            typed_->setFocus(Qt::OtherFocusReason);
            typed_->selectAll();
        }
    }

private:
    // The name typed is for a folder that is not there yet.
    bool namesNewFolder() const {
        if (!typed_)
            return false;
        const QString text = typed_->text();
        if (text.trimmed().isEmpty())
            return false;
        return !QFileInfo(QDir(directory().absolutePath()), text).exists();
    }

    void allowNewName() {
        if (!namesNewFolder())
            return;
        if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
            if (QPushButton* choose = buttons->button(QDialogButtonBox::Open))
                choose->setEnabled(true);
        }
    }

    QLineEdit* typed_ = nullptr;
};

}  // namespace

FileDialogFolderSheet::~FileDialogFolderSheet() {
    // The panel belongs to its window and may outlive this sheet: it must
    // not answer into it.
    delete dialog_.data();
}

void FileDialogFolderSheet::Begin(QWidget* window, const QString& message, const QString& prompt,
                                  const QRect& frame, Done done) {
    done_ = std::move(done);
    if (!dialog_ || dialog_->parentWidget() != window) {
        delete dialog_.data();
        auto* panel = new RecoveryFolderPanel(window);
        dialog_ = panel;
        QFileDialog* dialog = dialog_;
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        // The program runs as root: the panel only chooses. A folder typed
        // that does not exist yet is made by the recovery, as the user.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setOption(QFileDialog::ReadOnly);
        dialog->setWindowModality(Qt::WindowModal);
        panel->takeNewNames();
        QObject::connect(dialog, &QFileDialog::finished, dialog, [this, dialog](int result) {
            const QRect kept = dialog->geometry();
            const QStringList chosen = dialog->selectedFiles();
            // Without a window manager the closed panel keeps the keyboard
            // and the window underneath is made active only by the user's
            // next click, which also closes any menu that click opened.
            if (QWidget* parent = dialog->parentWidget(); parent && parent->isVisible())
                parent->window()->activateWindow();
            // Taken first: the answer may begin the next recovery's panel.
            Done answer = std::move(done_);
            done_ = nullptr;
            if (!answer)
                return;
            if (result == QDialog::Accepted && !chosen.isEmpty()) {
                // The next panel opens here, as Import opens where the last
                // result file was.
                ui::UserDefaults::standard().setValue(QString::fromLatin1(kLastFolderKey),
                                                      chosen.first());
                answer(chosen.first(), kept);
            } else
                answer(std::nullopt, kept);
        });
    }
    // The panel opens in the folder the last recovery went to, as Import
    // opens where the last result file was; the first time (or with that
    // folder gone) in the home of the user who started the program (it runs
    // as root from wherever it was started), which its side bar offers
    // instead of root's (where the user could not open what is recovered).
    // No name is typed.
    const QString home = QString::fromStdString(platform::InvokingUserHome());
    const QString last =
        ui::UserDefaults::standard().stringValue(QString::fromLatin1(kLastFolderKey));
    if (!last.isEmpty() && QFileInfo(last).isDir())
        dialog_->setDirectory(last);
    else if (!home.isEmpty() && QDir(home).exists())
        dialog_->setDirectory(home);
    windows::ShowPanelPlaces(*dialog_, !home.isEmpty() && QDir(home).exists()
                                           ? windows::UserPanelPlaces()
                                           : dialog_->sidebarUrls());
    if (auto* typed = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        typed->clear();
    dialog_->setWindowTitle(message);
    dialog_->setLabelText(QFileDialog::Accept, prompt);
    if (frame.isValid())
        dialog_->setGeometry(frame);
    dialog_->open();
}

}  // namespace velmora::browser
