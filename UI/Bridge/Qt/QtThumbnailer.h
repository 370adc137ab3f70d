// The thumbnailer of the program over Qt: pictures decoded by QImage (with
// the image plugins Debian has: TIFF, WebP, PSD and raw where installed),
// a movie's first frame through the ffmpeg program, icons from the theme.
// ffmpeg reads bytes of the scanned disk: it is told the format, may open
// nothing but the one file, and runs as the user who started the program
// (or "nobody"), never as root.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "VKUIThumbnail.h"

namespace velmora::bridge {

class QtThumbnailer final : public IThumbnailer {
public:
    // The longest side of a thumbnail of a file.
    static constexpr int kThumbnailSide = 192;
    // The side of the icon of a kind of file.
    static constexpr int kIconSide = 64;
    // `ffmpeg` is the program that takes movie frames; empty: none.
    explicit QtThumbnailer(QString ffmpeg = QStringLiteral("ffmpeg"),
                           std::chrono::milliseconds frameTimeout = std::chrono::seconds(10));
    ~QtThumbnailer() override;

    ThumbnailImage DecodePicture(const char* data, size_t size) override;
    ThumbnailImage ThumbnailOfFile(const std::string& path) override;
    ThumbnailImage IconForExtension(const std::string& extension) override;

    // The QImage inside an image this thumbnailer made (null otherwise).
    static QImage ToQImage(const ThumbnailImage& image);

    // The ffmpeg demuxer of a file by its extension; empty for a kind
    // ffmpeg is not asked about.
    static QString FrameFormatFor(const QString& path);
    // The user ffmpeg runs as when the program runs as root: the invoking
    // user, else "nobody". False when the program is not root (ffmpeg then
    // runs as the program's own user) or no such user exists.
    static bool FrameUser(uid_t* uid, gid_t* gid);

    // How a theme icon is looked up by name; runs on the interface thread
    // only (tests put a recording double here).
    static std::function<QIcon(const QString&)>& ThemeLookup();
    // How long a worker waits for the interface thread to look an icon up.
    static constexpr std::chrono::milliseconds kIconWait{3000};

private:
    struct IconCache;

    QImage MovieFrame(const QString& path) const;
    static std::vector<QString> IconNamesFor(const std::string& extension);
    static QImage ThemeIcon(const std::vector<QString>& names);
    static QImage ShippedIcon(const std::vector<QString>& names);

    QString ffmpeg_;
    std::chrono::milliseconds frameTimeout_;
    // Shared with the lookups handed to the interface thread, which may
    // outlive a waiting worker.
    std::shared_ptr<IconCache> icons_;
};

}  // namespace velmora::bridge
