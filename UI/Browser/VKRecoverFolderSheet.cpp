#include "Browser/VKRecoverFolderSheet.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeView>
#include <QUrl>

#include "Windows/VKRootWindowController.h"
#include "platform/AppPaths.h"

namespace velmora::browser {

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
        dialog_ = new QFileDialog(window);
        QFileDialog* dialog = dialog_;
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        // The program runs as root: the panel only chooses. A folder typed
        // that does not exist yet is made by the recovery, as the user.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setOption(QFileDialog::ReadOnly);
        dialog->setWindowModality(Qt::WindowModal);
        // The dates are shown whole; the name column gives up the room.
        if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            QHeaderView* header = tree->header();
            header->setStretchLastSection(false);
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int column = 1; column < header->count(); ++column)
                header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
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
            if (result == QDialog::Accepted && !chosen.isEmpty())
                answer(chosen.first(), kept);
            else
                answer(std::nullopt, kept);
        });
    }
    // Each recovery's panel opens as the first did: in the home of the
    // user who started the program (it runs as root from wherever it was
    // started), which its side bar offers instead of root's (where the user
    // could not open what is recovered), with no name typed.
    const QString home = QString::fromStdString(platform::InvokingUserHome());
    if (!home.isEmpty() && QDir(home).exists()) {
        dialog_->setDirectory(home);
        dialog_->setSidebarUrls(windows::UserPanelPlaces());
    }
    if (auto* typed = dialog_->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        typed->clear();
    dialog_->setWindowTitle(message);
    dialog_->setLabelText(QFileDialog::Accept, prompt);
    if (frame.isValid())
        dialog_->setGeometry(frame);
    dialog_->open();
}

}  // namespace velmora::browser
