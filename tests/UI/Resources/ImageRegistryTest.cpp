/*
 * Tests for the picture and font registries. ImageRegistry turns a picture name into a pixmap and
 * reports where it came from, its natural size, the names it knows and the unknown names it was
 * asked for; FontRegistry turns Helvetica family names into Nimbus Sans faces. A test hook reports
 * each theme file the registry reads, which lets the tests check when reads happen and where from.
 * The theme tests rely on process-wide registry state, so each runs as its own suite.
 */
#include "Resources/ImageRegistry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QTemporaryDir>

#include "QtPrinters.h"
#include "Resources/FirstPaint.h"
#include "Resources/FontRegistry.h"

using velmora::ui::FontRegistry;
using velmora::ui::ImageOrigin;
using velmora::ui::ImageRegistry;

namespace {

// Every picture name the windows ask for: the title bars, the wizard pages,
// the results browser, its trees, lists, grid and empty-state notes, and the
// windows' own buttons.
QStringList NamesTheWindowsUse() {
    // This list must match KnownNames exactly, in both directions, so adding or removing a drawing
    // means changing this list as well.
    QStringList names = {"icon_infor",
                         "icon_infor_hover",
                         "icon_import",
                         "icon_import_hover",
                         "icon_menu",
                         "icon_menu_hover",
                         "text",
                         "icon_b",
                         "checkbox_yes",
                         "checkbox_no",
                         "checkbox_half",
                         "radio_button_yes",
                         "radio_button_no",
                         "hover_bg",
                         "icon_disk_osx",
                         "icon_mirror",
                         "icon_usb",
                         "icon_disk",
                         "icon_desktop",
                         "select_disk",
                         "del_press",
                         "del_normal",
                         "warning",
                         "warning_b",
                         "pf_checkbox_yes",
                         "pf_checkbox_no",
                         "pf_checkbox_half",
                         "deletered",
                         "bg_tab",
                         "text_bg",
                         "bg_150",
                         "arrow",
                         "BackgroundDust",
                         "loading.png",
                         "logo",
                         "view_bg_normal",
                         "view_bg_press",
                         "view_mode_list",
                         "view_mode_grid",
                         "view_mode_coverflow",
                         "icon_search"};
    // Adds nine names, from "d_recover_normal" through "c_recover_hover".
    for (const char* mode : {"d", "f", "c"}) {
        for (const char* state : {"normal", "select", "hover"}) {
            names << QStringLiteral("%1_recover_%2").arg(mode, state);
        }
    }
    // Thirteen families times four states gives 52 names, e.g. "btn_ds_disable".
    for (const char* family :
         {"next", "back", "continue", "scan", "icon_back", "btn_scan", "icon_home", "icon_export",
          "pause", "play", "stop", "btn_recover", "btn_ds"}) {
        for (const char* state : {"normal", "press", "hover", "disable"}) {
            names << QStringLiteral("%1_%2").arg(family, state);
        }
    }
    // The bound is inclusive: twelve names, "0IconImage" through "11IconImage".
    for (int kind = 0; kind <= 11; ++kind) {
        names << QStringLiteral("%1IconImage").arg(kind);
    }
    for (const char* kind : {"close", "minimize", "zoom"}) {
        // The empty state gives the bare name "win_close", next to "win_close_rollover" and
        // "win_close_inactive".
        for (const char* state : {"", "_rollover", "_inactive"}) {
            names << QStringLiteral("win_%1%2").arg(kind, state);
        }
    }
    return names;
}

// Returns true as soon as any pixel has nonzero alpha, and false for a fully transparent or empty
// pixmap. The conversion to ARGB32 makes qAlpha read a real alpha channel whatever the pixmap's
// own format is.
bool HasInk(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Each name must resolve to a non-placeholder picture. Its device-independent size must equal
// NaturalSize, so high-DPI pixmaps are compared in logical pixels.
TEST(ImageRegistry, EveryNameTheWindowsUseHasAPicture) {
    QStringList known = ImageRegistry::KnownNames();
    for (const QString& name : NamesTheWindowsUse()) {
        SCOPED_TRACE(name.toStdString());
        const ImageOrigin origin = ImageRegistry::Origin(name);
        EXPECT_NE(origin, ImageOrigin::Placeholder);
        const QPixmap pixmap = ImageRegistry::Pixmap(name);
        EXPECT_EQ(pixmap.deviceIndependentSize().toSize(), ImageRegistry::NaturalSize(name));
        EXPECT_TRUE(HasInk(pixmap));
        // removeOne fails for a name KnownNames lacks, and for a second copy of a name in the
        // windows' list.
        EXPECT_TRUE(known.removeOne(name)) << "not listed by KnownNames";
    }
    // Every drawing is in use: nothing shipped that no window asks for.
    EXPECT_TRUE(known.isEmpty()) << known.join(", ").toStdString();
    // Every name asked above was drawn, so none of them may have been recorded as a placeholder
    // request.
    EXPECT_TRUE(ImageRegistry::PlaceholderNamesAsked().isEmpty());
}

TEST(ImageRegistry, ANameNobodyDrewShowsALabelledPlaceholderAndIsRecorded) {
    const QString name = QStringLiteral("no_such_picture");
    EXPECT_EQ(ImageRegistry::Origin(name), ImageOrigin::Placeholder);
    // An explicit size overrides the natural size: the placeholder comes back at exactly 40 by 20
    // and is visibly drawn.
    const QPixmap pixmap = ImageRegistry::Pixmap(name, QSize(40, 20));
    EXPECT_EQ(pixmap.size(), QSize(40, 20));
    EXPECT_TRUE(HasInk(pixmap));
    EXPECT_TRUE(ImageRegistry::PlaceholderNamesAsked().contains(name));
}

// The sizes are logical pixels. Pictures in one family share a size across states, so btn_scan and
// btn_recover are both 138 by 41.
TEST(ImageRegistry, ButtonPicturesHaveTheSizesOfTheirButtons) {
    const struct {
        const char* name;
        QSize size;
    } cases[] = {
        {"next_normal", {300, 70}},
        {"btn_scan_hover", {138, 41}},
        {"btn_recover_press", {138, 41}},
        {"btn_ds_disable", {166, 41}},
        {"icon_back_normal", {60, 60}},
        {"icon_home_normal", {60, 60}},
        {"icon_export_press", {60, 60}},
        {"pause_normal", {18, 18}},
        {"stop_disable", {18, 18}},
        {"icon_infor", {16, 16}},
        {"icon_import_hover", {16, 16}},
        {"d_recover_select", {410, 90}},
        {"hover_bg", {400, 72}},
        {"arrow", {82, 39}},
        {"view_bg_press", {114, 94}},
        {"icon_b", {440, 340}},
        {"text", {510, 40}},
        {"win_close", {14, 14}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageRegistry::NaturalSize(QLatin1String(c.name)), c.size) << c.name;
    }
}

TEST(FontRegistry, HelveticaFamiliesMapToUprightNimbusSansWithTheirWeightAndSize) {
    // Nimbus Sans has a regular and a bold face: a light or thin name takes
    // the regular one, never an italic (Qt 6.8 took the italic face for a
    // weight no face has).
    const struct {
        const char* name;
        qreal points;
        const char* style;
    } cases[] = {
        {"Helvetica", 12, "Regular"},
        {"Helvetica Light", 16, "Regular"},
        {"Helvetica Neue Light", 13, "Regular"},
        {"Helvetica Neue Thin", 14, "Regular"},
        {"Helvetica Bold", 15, "Bold"},
        {"Helvetica Neue Bold", 12, "Bold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Font is given a point value, but the check at the end expects the pixel size to equal
        // that value rounded: 12 gives 12 px.
        const QFont font = FontRegistry::Font(QLatin1String(c.name), c.points);
        // QFontInfo reports the face fontconfig actually matched, not the face requested. Only the
        // matched face shows whether a light or thin name fell to the regular face or to an italic
        // one.
        const QFontInfo face(font);
        // fontconfig may name the foundry too: "Nimbus Sans [urw]".
        EXPECT_TRUE(face.family().startsWith(QStringLiteral("Nimbus Sans")))
            << face.family().toStdString();
        EXPECT_EQ(face.styleName(), QLatin1String(c.style));
        EXPECT_FALSE(face.italic());
        EXPECT_EQ(font.pixelSize(), qRound(c.points));
    }
    EXPECT_TRUE(QFontInfo(FontRegistry::SystemFont(13)).family().startsWith("Nimbus Sans"));
    // A name that is not mapped keeps its own family, so a typo shows.
    EXPECT_EQ(FontRegistry::Font(QStringLiteral("Helvetika"), 12).family(),
              QStringLiteral("Helvetika"));
}

// Its own suite, so its own process: no theme icon has been read before it.
TEST(FirstPaint, ThemePicturesAreReadBeforeTheFirstWindowAndNeverAgain) {
    // Collects every theme file the registry reads from here on.
    QStringList reads;
    ImageRegistry::SetThemeFileObserverForTests([&](const QString& file) { reads << file; });
    // The destructor unhooks the observer on every exit from the test, so the lambda never
    // outlives the local list it writes to.
    struct Restore {
        ~Restore() { ImageRegistry::SetThemeFileObserverForTests(nullptr); }
    } restore;
    ImageRegistry::StopThemeLookups();
    // Reading ahead must touch at least one theme file, or the empty list later would prove
    // nothing.
    velmora::ui::PrepareFirstPaint();
    EXPECT_FALSE(reads.isEmpty()) << "no theme picture was read ahead";

    // What the disk list and the trees draw: no file read on the way.
    reads.clear();
    // After the read-ahead, every themed picture must come from memory, at natural size, at 16 by
    // 16 and as an icon.
    for (const QString& name : ImageRegistry::KnownNames()) {
        if (ImageRegistry::Origin(name) != ImageOrigin::Themed)
            continue;
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(HasInk(ImageRegistry::Pixmap(name)));
        EXPECT_TRUE(HasInk(ImageRegistry::Pixmap(name, QSize(16, 16))));
        EXPECT_FALSE(ImageRegistry::Icon(name).isNull());
    }
    EXPECT_TRUE(reads.isEmpty()) << reads.join(", ").toStdString();
}

// Its own suite, so its own process: the theme's folders are read first
// here. Adwaita 48 (Debian 13) has no pictures larger than 16x16, and some
// icons only as symbolic drawings: the disk list and the trees then draw
// the theme's SVGs, not placeholders nor a 16-pixel picture blown up.
TEST(ThemeDrawings, IconsWithoutLargePicturesAreDrawnFromTheThemesSvgs) {
    // Builds a small fake Adwaita theme: scalable SVGs for a drive and a folder, a symbolic SVG
    // for a warning, and a 16-pixel folder PNG.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString theme = root.path() + "/Adwaita/";
    const QString red =
        "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
        "<rect width='16' height='16' fill='#ff0000'/></svg>";
    const auto write = [&](const QString& path, const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(theme + path).path()));
        QFile file(theme + path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write("scalable/devices/drive-harddisk.svg", red.toUtf8());
    write("symbolic/status/dialog-warning-symbolic.svg", red.toUtf8());
    write("scalable/places/folder.svg", red.toUtf8());
    // The blue 16-pixel PNG is a decoy. If the centre pixel later reads blue, the small bitmap was
    // scaled up instead of the SVG being drawn.
    QImage small(16, 16, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(QDir().mkpath(theme + "16x16/places"));
    ASSERT_TRUE(small.save(theme + "16x16/places/folder.png"));

    QStringList reads;
    ImageRegistry::SetThemeFileObserverForTests([&](const QString& file) { reads << file; });
    struct Restore {
        ~Restore() { ImageRegistry::SetThemeFileObserverForTests(nullptr); }
    } restore;
    // Qt then searches only the temporary root for theme icons.
    QIcon::setThemeSearchPaths({root.path()});
    for (const char* name : {"icon_disk", "warning", "1IconImage"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(ImageRegistry::Origin(name), ImageOrigin::Themed);
        const QImage image = ImageRegistry::Pixmap(name).toImage();
        // The SVGs are 16 by 16, so a 32-by-32 image that is red at its centre shows the SVG was
        // rendered at 32 pixels, not a placeholder or a blown-up bitmap.
        ASSERT_EQ(image.size(), QSize(32, 32));
        EXPECT_EQ(QColor(image.pixel(16, 16)), QColor(Qt::red));
    }
    // Every theme file read must lie under the temporary root, so no system theme took part in the
    // result.
    for (const QString& file : reads)
        EXPECT_TRUE(file.startsWith(root.path())) << file.toStdString();
}
