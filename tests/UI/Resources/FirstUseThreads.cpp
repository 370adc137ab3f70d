// The work the first windows would do on the interface thread the first
// time they paint, done on the worker the program starts before its first
// window: the theme icons' pictures are read and decoded there, and the
// interface thread asking for the icons afterwards reads no file and still
// gets every picture, pixel for pixel.
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "QtPrinters.h"
#include "Resources/FirstUseWork.h"
#include "Resources/ImageRegistry.h"

using velmora::ui::FirstUseWork;
using velmora::ui::ImageRegistry;

namespace {

struct FileRead {
    QString file;
    std::thread::id thread;
};

QImage Premultiplied(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

TEST(FirstUseWork, ThemePicturesAreReadOnTheWorkerAndTakenWholeByTheInterfaceThread) {
    // As the program's main: before the worker and the first window.
    ImageRegistry::StopThemeLookups();
    std::mutex mutex;
    std::vector<FileRead> reads;
    ImageRegistry::SetThemeFileObserverForTests([&](const QString& file) {
        std::lock_guard lock(mutex);
        reads.push_back({file, std::this_thread::get_id()});
    });
    {
        FirstUseWork work;
        work.wait();
    }
    const size_t readAhead = reads.size();
    ASSERT_GT(readAhead, 0u) << "no theme picture was read ahead (adwaita-icon-theme missing?)";
    for (const FileRead& read : reads)
        EXPECT_NE(read.thread, std::this_thread::get_id()) << read.file.toStdString();

    // Every themed name the windows use, asked on the interface thread.
    QStringList themed = {"icon_disk", "icon_usb", "icon_mirror", "icon_desktop", "warning"};
    for (int kind = 0; kind <= 11; ++kind)
        themed << QStringLiteral("%1IconImage").arg(kind);
    for (const QString& name : themed) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(ImageRegistry::Icon(name).isNull());
        EXPECT_FALSE(ImageRegistry::Pixmap(name).isNull());
    }
    EXPECT_EQ(reads.size(), readAhead) << "the interface thread read theme pictures itself";
    ImageRegistry::SetThemeFileObserverForTests(nullptr);

    // The disk's icon holds each of its files' pictures, the same pixels.
    const QIcon disk = ImageRegistry::Icon("icon_disk");
    std::vector<QString> diskFiles;
    for (const FileRead& read : reads) {
        if (read.file.endsWith("/drive-harddisk.png"))
            diskFiles.push_back(read.file);
    }
    ASSERT_FALSE(diskFiles.empty());
    EXPECT_EQ(static_cast<size_t>(disk.availableSizes().size()), diskFiles.size());
    for (const QString& file : diskFiles) {
        SCOPED_TRACE(file.toStdString());
        const QImage expected = Premultiplied(QImageReader(file).read());
        ASSERT_FALSE(expected.isNull());
        EXPECT_TRUE(disk.availableSizes().contains(expected.size()));
        const QImage shown = Premultiplied(disk.pixmap(expected.size(), 1.0).toImage());
        EXPECT_EQ(shown, expected);
    }
}

// The interface thread asking for the icons while the worker is still at
// them (a suite of its own: a fresh process, nothing read yet): each icon
// is whole, and each picture file was read once, by one thread or the
// other, never by both.
TEST(FirstUseWorkRace, IconsAskedWhileTheWorkerReadsAreWholeAndReadOnce) {
    ImageRegistry::StopThemeLookups();
    std::mutex mutex;
    std::vector<FileRead> reads;
    ImageRegistry::SetThemeFileObserverForTests([&](const QString& file) {
        std::lock_guard lock(mutex);
        reads.push_back({file, std::this_thread::get_id()});
    });
    QStringList themed = {"icon_disk", "icon_usb", "icon_mirror", "icon_desktop", "warning"};
    for (int kind = 0; kind <= 11; ++kind)
        themed << QStringLiteral("%1IconImage").arg(kind);
    std::vector<QIcon> icons;
    {
        FirstUseWork work;
        for (const QString& name : themed)
            icons.push_back(ImageRegistry::Icon(name));
        work.wait();
    }
    ImageRegistry::SetThemeFileObserverForTests(nullptr);
    ASSERT_FALSE(reads.empty());
    QStringList files;
    for (const FileRead& read : reads) {
        EXPECT_FALSE(files.contains(read.file)) << "read twice: " << read.file.toStdString();
        files << read.file;
    }
    for (size_t i = 0; i < icons.size(); ++i)
        EXPECT_FALSE(icons[i].isNull()) << themed[static_cast<int>(i)].toStdString();
    // Each icon holds one picture per file of its name, whoever read them.
    const struct {
        const char* name;
        const char* file;
    } kIcons[] = {{"icon_disk", "/drive-harddisk.png"},
                  {"icon_usb", "/drive-removable-media.png"},
                  {"1IconImage", "/folder.png"},
                  {"3IconImage", "/image-x-generic.png"}};
    for (const auto& icon : kIcons) {
        SCOPED_TRACE(icon.name);
        const auto count = std::count_if(files.begin(), files.end(), [&](const QString& file) {
            return file.endsWith(QLatin1String(icon.file));
        });
        EXPECT_GT(count, 0);
        EXPECT_EQ(ImageRegistry::Icon(icon.name).availableSizes().size(), count);
    }
}
