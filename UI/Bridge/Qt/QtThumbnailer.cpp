#include "QtThumbnailer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QProcess>
#include <QStringList>
#include <QSvgRenderer>
#include <QThread>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "MainThreadHandOver.h"
#include "platform/desktop/InvokingUser.h"

namespace velmora::bridge {

namespace {

ThumbnailImage Wrap(QImage image) {
    ThumbnailImage out;
    if (image.isNull())
        return out;
    out.width = image.width();
    out.height = image.height();
    out.image = std::make_shared<const QImage>(std::move(image));
    return out;
}

QImage Fit(const QImage& image, int side) {
    if (image.isNull() || (image.width() <= side && image.height() <= side))
        return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The picture of a theme icon of the kinds of files, from the largest of
// the theme's fixed sizes that is there, or drawn from its scalable SVG
// where it has none (Adwaita 48, Debian 13, ships only SVGs at these sizes).
QImage ShippedThemeIcon(const QString& name, int side) {
    if (name.isEmpty())
        return {};
    QStringList roots = QIcon::themeSearchPaths();
    roots << QStringLiteral("/usr/share/icons");
    // Kinds of files, and the folder among the places.
    static constexpr const char* kContexts[] = {"mimetypes", "places"};
    for (const QString& root : roots) {
        for (const char* size : {"512x512", "256x256", "64x64", "48x48"}) {
            for (const char* context : kContexts) {
                QImage image(QStringLiteral("%1/Adwaita/%2/%3/%4.png")
                                 .arg(root, QLatin1String(size), QLatin1String(context), name));
                if (!image.isNull())
                    return image;
            }
        }
        for (const char* context : kContexts) {
            const QString path = QStringLiteral("%1/Adwaita/scalable/%2/%3.svg")
                                     .arg(root, QLatin1String(context), name);
            if (!QFileInfo::exists(path))
                continue;
            QSvgRenderer drawing(path);
            if (!drawing.isValid())
                continue;
            QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            drawing.render(&painter);
            painter.end();
            return image;
        }
    }
    return {};
}

}  // namespace

QtThumbnailer::QtThumbnailer(QString ffmpeg, std::chrono::milliseconds frameTimeout)
    : ffmpeg_(std::move(ffmpeg)),
      frameTimeout_(frameTimeout),
      icons_(std::make_shared<IconCache>()) {}

QtThumbnailer::~QtThumbnailer() = default;

ThumbnailImage QtThumbnailer::DecodePicture(const char* data, size_t size) {
    if (data == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX))
        return {};
    return Wrap(QImage::fromData(reinterpret_cast<const uchar*>(data), static_cast<int>(size)));
}

QString QtThumbnailer::FrameFormatFor(const QString& path) {
    // The demuxer is named by the file's kind: ffmpeg never guesses from
    // bytes of the scanned disk, which could make a playlist or a list of
    // other files out of them.
    static const struct {
        const char* extension;
        const char* format;
    } kFormats[] = {
        {"mov", "mov"},       {"mp4", "mov"},       {"m4v", "mov"},       {"avi", "avi"},
        {"psd", "psd_pipe"},  {"cr2", "tiff_pipe"}, {"dng", "tiff_pipe"}, {"dcr", "tiff_pipe"},
        {"arw", "tiff_pipe"}, {"sr2", "tiff_pipe"}, {"rw2", "tiff_pipe"},
    };
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || path.indexOf(QLatin1Char('/'), dot) >= 0)
        return {};
    const QString extension = path.mid(dot + 1).toLower();
    for (const auto& f : kFormats) {
        if (extension == QLatin1String(f.extension))
            return QString::fromLatin1(f.format);
    }
    return {};
}

bool QtThumbnailer::FrameUser(uid_t* uid, gid_t* gid) {
    if (::geteuid() != 0)
        return false;
    if (auto user = platform::FindInvokingUser(); user && user->uid != 0) {
        *uid = user->uid;
        *gid = user->gid;
        return true;
    }
    // Root started directly: the program still does not decode disk bytes
    // as root.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (::getpwnam_r("nobody", &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
        found->pw_uid == 0)
        return false;
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    return true;
}

QImage QtThumbnailer::MovieFrame(const QString& path) const {
    if (ffmpeg_.isEmpty())
        return {};
    const QString format = FrameFormatFor(path);
    if (format.isEmpty())
        return {};
    // The file is opened here and handed to ffmpeg as an open descriptor:
    // the program runs as root and ffmpeg does not, so it could not reach
    // the private folder the file lies in.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    uid_t uid = 0;
    gid_t gid = 0;
    const bool dropRights = FrameUser(&uid, &gid);
    // ffmpeg reopens the descriptor through /proc as that user; the file is
    // theirs for that while, in a folder only root can enter.
    if (dropRights && ::fchown(fd, uid, gid) != 0) {
        ::close(fd);
        return {};
    }
    // An argument vector, never a shell line: the path is one argument
    // whatever it holds. Only plain files may be opened (no network, no
    // other protocol a file could name), and the format is given.
    QProcess process;
    process.setProgram(ffmpeg_);
    process.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                          QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                          QStringLiteral("file"), QStringLiteral("-f"), format,
                          QStringLiteral("-i"), QStringLiteral("file:/proc/self/fd/%1").arg(fd),
                          QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                          QStringLiteral("image2pipe"), QStringLiteral("-vcodec"),
                          QStringLiteral("png"), QStringLiteral("-")});
    process.setStandardInputFile(QProcess::nullDevice());
    // In the child, before ffmpeg runs: keep the file open across the exec
    // and give up root for good; a child that cannot do either never runs
    // ffmpeg. Only calls that are safe after fork.
    process.setChildProcessModifier([fd, dropRights, uid, gid] {
        if (::fcntl(fd, F_SETFD, 0) != 0)
            ::_exit(127);
        if (!dropRights)
            return;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
            ::setresuid(uid, uid, uid) != 0 || ::setuid(0) == 0)
            ::_exit(127);
    });
    process.start();
    ::close(fd);
    const int timeout = static_cast<int>(frameTimeout_.count());
    if (!process.waitForStarted(timeout))
        return {};
    if (!process.waitForFinished(timeout)) {
        process.kill();
        process.waitForFinished(timeout);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return QImage::fromData(process.readAllStandardOutput(), "PNG");
}

ThumbnailImage QtThumbnailer::ThumbnailOfFile(const std::string& path) {
    const QString file = QString::fromStdString(path);
    QImageReader reader(file);
    reader.setAutoTransform(true);
    QImage image;
    if (reader.canRead())
        image = reader.read();
    if (image.isNull())
        image = MovieFrame(file);
    return Wrap(Fit(image, kThumbnailSide));
}

// The icon names of a kind of file, the most particular first.
std::vector<QString> QtThumbnailer::IconNamesFor(const std::string& extension) {
    if (extension == kFolderIconKey)
        return {QStringLiteral("folder")};
    // The mime database may be asked from any thread.
    QMimeDatabase mimes;
    const QMimeType type = mimes.mimeTypeForFile(
        QStringLiteral("file.") + QString::fromStdString(extension), QMimeDatabase::MatchExtension);
    return {type.iconName(), type.genericIconName(), QStringLiteral("text-x-generic")};
}

QImage QtThumbnailer::ThemeIcon(const std::vector<QString>& names) {
    for (const QString& name : names) {
        const QIcon icon = ThemeLookup()(name);
        if (!icon.isNull())
            return icon.pixmap(kIconSide, kIconSide).toImage();
    }
    // Run as root, or with no desktop around it, Qt's icon theme may hold
    // no kinds of files: a song would be previewed as a blank page. The
    // theme the program's other icons come from stands in, read from its
    // files.
    return ShippedIcon(names);
}

QImage QtThumbnailer::ShippedIcon(const std::vector<QString>& names) {
    for (const QString& name : names) {
        const QImage image = ShippedThemeIcon(name, kIconSide);
        if (!image.isNull())
            return Fit(image, kIconSide);
    }
    return {};
}

std::function<QIcon(const QString&)>& QtThumbnailer::ThemeLookup() {
    static auto* lookup = new std::function<QIcon(const QString&)>(
        [](const QString& name) { return QIcon::fromTheme(name); });
    return *lookup;
}

// Qt's icon loader and pixmaps belong to the interface thread: the pictures'
// workers ask it there and keep what it answered, one lookup per kind.
struct QtThumbnailer::IconCache {
    std::mutex lock;
    std::condition_variable answered;
    std::map<std::string, QImage> icons;
};

ThumbnailImage QtThumbnailer::IconForExtension(const std::string& extension) {
    IconCache& cache = *icons_;
    {
        std::lock_guard<std::mutex> hold(cache.lock);
        if (auto it = cache.icons.find(extension); it != cache.icons.end())
            return Wrap(it->second);
    }
    const std::vector<QString> names = IconNamesFor(extension);
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        QImage image = ThemeIcon(names);
        std::lock_guard<std::mutex> hold(cache.lock);
        cache.icons.emplace(extension, image);
        return Wrap(std::move(image));
    }
    std::shared_ptr<IconCache> shared = icons_;
    qthandover::PostToMainThread(app, [shared, extension, names] {
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            if (shared->icons.count(extension) != 0)
                return;
        }
        QImage image = ThemeIcon(names);
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->icons.emplace(extension, std::move(image));
        shared->answered.notify_all();
    });
    std::unique_lock<std::mutex> hold(cache.lock);
    // The interface thread may be busy ending the program or waiting for
    // this very worker: the files of the theme answer then instead.
    if (cache.answered.wait_for(hold, kIconWait, [&] { return cache.icons.count(extension) != 0; }))
        return Wrap(cache.icons.at(extension));
    hold.unlock();
    return Wrap(ShippedIcon(names));
}

QImage QtThumbnailer::ToQImage(const ThumbnailImage& image) {
    const auto* q = static_cast<const QImage*>(image.image.get());
    return q != nullptr ? *q : QImage();
}

}  // namespace velmora::bridge
