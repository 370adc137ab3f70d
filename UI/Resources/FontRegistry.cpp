#include "FontRegistry.h"

#include <QFontDatabase>
#include <QStringList>

#include <cstdlib>
#include <vector>

namespace velmora::ui {

namespace {

struct MappedFont {
    const char* name;
    QFont::Weight weight;
};
constexpr MappedFont kMapped[] = {
    {"Helvetica", QFont::Normal},           {"Helvetica Light", QFont::Light},
    {"Helvetica Bold", QFont::Bold},        {"Helvetica Neue", QFont::Normal},
    {"Helvetica Neue Light", QFont::Light}, {"Helvetica Neue Thin", QFont::Thin},
    {"Helvetica Neue Bold", QFont::Bold},
};

// The weight of the registry family's upright face nearest to the one asked
// for. Nimbus Sans has only a regular and a bold face, and its OpenType
// files name two makers (the italics another than the upright faces): asked
// for a weight no face has, Qt 6.8 takes the italic face of the other maker,
// and every light title was drawn slanted. Asked for a weight a face has, it
// takes that face; the light names looked regular before as well. The faces
// are read once: fonts are made in paint calls too.
QFont::Weight UprightWeight(const QString& family, QFont::Weight weight) {
    if (family != FontRegistry::Family())
        return weight;
    static const std::vector<int> faceWeights = [] {
        std::vector<int> weights;
        const QString ours = FontRegistry::Family();
        for (const QString& style : QFontDatabase::styles(ours)) {
            const int faceWeight = QFontDatabase::weight(ours, style);
            if (!QFontDatabase::italic(ours, style) && faceWeight > 0)
                weights.push_back(faceWeight);
        }
        return weights;
    }();
    int nearest = -1;
    for (const int faceWeight : faceWeights) {
        if (nearest < 0 || std::abs(faceWeight - weight) < std::abs(nearest - weight))
            nearest = faceWeight;
    }
    return nearest < 0 ? weight : static_cast<QFont::Weight>(nearest);
}

QFont MakeFont(const QString& family, QFont::Weight weight, qreal points) {
    QFont font(family);
    // Frames are in device-independent pixels: a 12-point text of the
    // windows is 12 pixels high at scale 1, whatever the screen's dpi.
    font.setPixelSize(qMax(1, qRound(points)));
    font.setWeight(UprightWeight(family, weight));
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace

QString FontRegistry::Family() {
    return QStringLiteral("Nimbus Sans");
}

QFont FontRegistry::Font(const QString& name, qreal points) {
    for (const MappedFont& m : kMapped) {
        if (name == QLatin1String(m.name)) {
            return MakeFont(Family(), m.weight, points);
        }
    }
    return MakeFont(name, QFont::Normal, points);
}

QFont FontRegistry::SystemFont(qreal points) {
    return MakeFont(Family(), QFont::Normal, points);
}

}  // namespace velmora::ui
