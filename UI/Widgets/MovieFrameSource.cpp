/*
 * Takes one still frame from a movie file by running an ffmpeg program into a private temporary
 * folder and loading the image it writes. One process-wide source, guarded by a mutex and created
 * as an FfmpegFrameSource on first use unless one was set, lets callers swap the extractor.
 * PosterFrameLater runs a source on the global thread pool and hands the image to the main thread,
 * calling back only while its context object still exists.
 */
#include "MovieFrameSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <cstdlib>
#include <utility>

#include "MainThreadHandOver.h"

namespace velmora::ui {

namespace {

// A folder only this process can reach, removed with everything in it.
class PrivateFolder {
public:
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder with owner-only
    // permissions; on failure path_ stays empty and nothing is removed later.
    PrivateFolder() {
        QByteArray pattern =
            QFile::encodeName(QDir::tempPath() + QStringLiteral("/velmora-poster-XXXXXX"));
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = QFile::decodeName(pattern);
        }
    }
    ~PrivateFolder() {
        if (!path_.isEmpty()) {
            QDir(path_).removeRecursively();
        }
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    QString path() const { return path_; }

private:
    QString path_;
};

// One shared source for the process, read and replaced only under InstalledLock.
std::shared_ptr<IMovieFrameSource>& Installed() {
    static std::shared_ptr<IMovieFrameSource> source;
    return source;
}

QMutex& InstalledLock() {
    static QMutex lock;
    return lock;
}

}  // namespace

FfmpegFrameSource::FfmpegFrameSource(QString program, int timeoutMs)
    : program_(std::move(program)), timeoutMs_(timeoutMs) {}

QImage FfmpegFrameSource::PosterFrame(const QString& moviePath) {
    const QFileInfo movie(moviePath);
    // An empty path, a folder or a missing file gives a null image without starting a process.
    if (moviePath.isEmpty() || !movie.isFile()) {
        return {};
    }
    // With no program given, ffmpeg is looked up on the search path at each call; not finding it
    // gives a null image.
    const QString program =
        program_.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("ffmpeg")) : program_;
    if (program.isEmpty()) {
        return {};
    }
    // The folder and the frame written into it are removed when this function returns, on every
    // path.
    PrivateFolder folder;
    if (folder.path().isEmpty()) {
        return {};
    }
    const QString frame = folder.path() + QStringLiteral("/frame.png");
    QProcess ffmpeg;
    ffmpeg.setProgram(program);
    // "file:" keeps any name a local file (never an option, a protocol or
    // a device), and the whitelist keeps a playlist among the found files
    // from reaching the network.
    ffmpeg.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                         QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-protocol_whitelist"), QStringLiteral("file"),
                         QStringLiteral("-i"), QStringLiteral("file:") + movie.absoluteFilePath(),
                         QStringLiteral("-an"), QStringLiteral("-sn"), QStringLiteral("-frames:v"),
                         QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2"),
                         QStringLiteral("-y"), frame});
    // ffmpeg gets no input from this process.
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
    ffmpeg.start();
    if (!ffmpeg.waitForStarted()) {
        return {};
    }
    // A damaged file must not keep a thumbnail busy for ever.
    if (!ffmpeg.waitForFinished(timeoutMs_)) {
        // After the kill, the second wait collects the process before the folder is removed.
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        return {};
    }
    if (ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        return {};
    }
    // The image is read before the folder's destructor runs; a missing or unreadable frame gives a
    // null image.
    return QImage(frame);
}

std::shared_ptr<IMovieFrameSource> CurrentMovieFrameSource() {
    QMutexLocker locker(&InstalledLock());
    // The default is created lazily under the lock, so concurrent first calls share one source;
    // callers hold their own reference and are not affected by a later replacement.
    if (!Installed()) {
        Installed() = std::make_shared<FfmpegFrameSource>();
    }
    return Installed();
}

// A null source makes the next CurrentMovieFrameSource install a fresh ffmpeg one.
void SetMovieFrameSource(std::shared_ptr<IMovieFrameSource> source) {
    QMutexLocker locker(&InstalledLock());
    Installed() = std::move(source);
}

void PosterFrameLater(std::shared_ptr<IMovieFrameSource> source, const QString& moviePath,
                      QObject* context, std::function<void(const QImage&)> done) {
    // The QPointer becomes null if context is destroyed while the frame is being extracted.
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start(
        [source = std::move(source), moviePath, guard, done = std::move(done)] {
            // A null source gives a null image, which is still delivered.
            QImage image = source ? source->PosterFrame(moviePath) : QImage();
            // The application object outlives every window: the context is
            // looked at only on its own thread.
            qthandover::PostToMainThread(QCoreApplication::instance(),
                                         [guard, done, image = std::move(image)] {
                                             if (guard != nullptr) {
                                                 done(image);
                                             }
                                         });
        });
}

}  // namespace velmora::ui
