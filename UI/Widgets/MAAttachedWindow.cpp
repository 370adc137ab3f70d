/*
 * Places and draws a bubble window that holds one view and points an arrow at a point. The
 * constructor resolves an automatic side through BestSide. updateGeometry then asks PlacedFrame
 * for the window and view frames in y-up screen coordinates, converts them to Qt with ToQt and a
 * flip inside the window, and masks the window with backgroundPath. The style setters clamp
 * against each other in a chain (margin, then corner radius, then arrow base) that ends in
 * redisplay, whose flag stops a resize event arriving while it runs from computing again.
 * paintEvent fills and outlines the same path that shapes the mask.
 */
#include "MAAttachedWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPolygon>
#include <QRegion>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

// Screen coordinates of the designs have y growing upwards from the bottom
// of the primary screen; Qt's grow downwards from its top.
double PrimaryBottom() {
    // With no primary screen the flip uses 0, so y-up values are simply negated Qt values.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry().y() + screen->geometry().height() : 0;
}

// Example: with a primary screen 1080 high at the origin, a Qt rectangle at y 100 and 50 high
// starts at y-up 1080 - 100 - 50 = 930, its bottom edge becoming its origin.
QRectF ToUpward(const QRectF& r) {
    return {r.x(), PrimaryBottom() - r.y() - r.height(), r.width(), r.height()};
}

// The inverse of ToUpward: the position is rounded to the nearest pixel while width and height
// round up, so a fractional bubble is never cut short.
QRect ToQt(const QRectF& r) {
    const double top = PrimaryBottom() - r.y() - r.height();
    return {int(std::lround(r.x())), int(std::lround(top)), int(std::ceil(r.width())),
            int(std::ceil(r.height()))};
}

// The control points of a quarter circle from the current point to `to`
// around the corner: the curve a tangent arc of this radius draws there.
constexpr double kQuarterArc = 0.5522847498;

}  // namespace

MAAttachedWindow* MAAttachedWindow::Create(QWidget* view, QPointF point, QWidget* parentWindow,
                                           int side, float distance) {
    if (view == nullptr) {
        return nullptr;
    }
    return new MAAttachedWindow(view, point, parentWindow, side, distance);
}

MAAttachedWindow::MAAttachedWindow(QWidget* view, QPointF point, QWidget* parentWindow, int side,
                                   float distance)
    : QWidget(parentWindow, Qt::Tool | Qt::FramelessWindowHint),
      view_(view),
      window_(parentWindow),
      point_(point),
      side_(side),
      distance_(distance) {
    // The see-through background lets the clear corners outside the drawn bubble show what lies
    // behind on a compositing desktop.
    setAttribute(Qt::WA_TranslucentBackground);
    resize(view->size());
    // metrics() reads the view's size from viewFrame_, so it must hold that size before BestSide
    // and updateGeometry run; the first updateGeometry replaces its origin.
    viewFrame_ = QRectF(QPointF(0, 0), QSizeF(view->size()));
    if (side_ == MAPositionAutomatic) {
        // The automatic side is resolved once here, against the available area of the parent's
        // screen (or the primary one) and the parent's frame, or that area itself without a
        // parent; later geometry updates keep the chosen side.
        const QScreen* screen = window_ != nullptr && window_->screen() != nullptr
                                    ? window_->screen()
                                    : QGuiApplication::primaryScreen();
        const QRectF visible =
            screen != nullptr ? ToUpward(QRectF(screen->availableGeometry())) : QRectF();
        const QRectF parentFrame =
            window_ != nullptr ? ToUpward(QRectF(window_->frameGeometry())) : visible;
        side_ = BestSide(visible, parentFrame, pointOnScreen(), metrics());
    }
    // The view becomes this window's child only now, and updateGeometry sets its frame inside the
    // bubble before it is shown.
    view->setParent(this);
    updateGeometry();
    view->show();
}

MAAttachedWindow::~MAAttachedWindow() = default;

// Automatic and any other value give -1, for which PlacedFrame leaves no room for an arrow and
// backgroundPath draws none.
int MAAttachedWindow::Family(int side) {
    switch (side) {
        case MAPositionLeft:
        case MAPositionLeftTop:
        case MAPositionLeftBottom:
            return MAPositionLeft;
        case MAPositionBottom:
        case MAPositionBottomLeft:
        case MAPositionBottomRight:
            return MAPositionBottom;
        case MAPositionRight:
        case MAPositionRightTop:
        case MAPositionRightBottom:
            return MAPositionRight;
        case MAPositionTop:
        case MAPositionTopLeft:
        case MAPositionTopRight:
            return MAPositionTop;
        default:
            return -1;
    }
}

QRectF MAAttachedWindow::PlacedFrame(int side, QPointF p, const Metrics& metrics,
                                     QRectF* viewFrame) {
    // Example: a 100x50 view, margin 2, arrow height 10, side Bottom, point (500,400) and distance
    // 0 give a 104x64 frame at (448,336), centred on x and hanging below the point, with the view
    // at (2,2) and the arrow's room above it.
    const double m = metrics.margin;
    const double h = metrics.arrowHeight;
    const double i = metrics.arrowInset;
    QRectF view(m, m, metrics.viewSize.width(), metrics.viewSize.height());
    double w = view.width() + 2 * m;
    double ht = view.height() + 2 * m;
    // Room for the arrow on the edge that carries it.
    switch (Family(side)) {
        case MAPositionLeft:
            w += h;
            break;
        case MAPositionRight:
            // Right of the point the arrow is on the window's left edge, so the view moves right
            // past it; above the point (Top) the arrow is on the bottom edge in y-up terms, so the
            // view moves up.
            view.moveLeft(view.x() + h);
            w += h;
            break;
        case MAPositionTop:
            view.moveTop(view.y() + h);
            ht += h;
            break;
        case MAPositionBottom:
            ht += h;
            break;
        default:
            break;
    }
    double x = p.x();
    double y = p.y();
    // The corner sides put the point arrowInset from a corner instead of at the middle of an edge,
    // so the arrow tip lands there: LeftTop puts the point i above the frame's lower edge, TopLeft
    // puts it i left of its right edge.
    switch (side) {
        case MAPositionLeft:
            x = p.x() - w;
            y = p.y() - ht / 2;
            break;
        case MAPositionBottom:
            x = p.x() - w / 2;
            y = p.y() - ht;
            break;
        case MAPositionRight:
            y = p.y() - ht / 2;
            break;
        case MAPositionTop:
            x = p.x() - w / 2;
            break;
        case MAPositionLeftTop:
            x = p.x() - w;
            y = p.y() - i;
            break;
        case MAPositionLeftBottom:
            x = p.x() - w;
            y = p.y() - (ht - i);
            break;
        case MAPositionRightTop:
            y = p.y() - i;
            break;
        case MAPositionRightBottom:
            y = p.y() - (ht - i);
            break;
        case MAPositionTopLeft:
            x = p.x() - (w - i);
            break;
        case MAPositionTopRight:
            x = p.x() - i;
            break;
        case MAPositionBottomLeft:
            x = p.x() - (w - i);
            y = p.y() - ht;
            break;
        case MAPositionBottomRight:
            x = p.x() - i;
            y = p.y() - ht;
            break;
        default:
            break;
    }
    // distance then moves the whole frame further from the point, along the direction the arrow
    // points away from.
    switch (Family(side)) {
        case MAPositionLeft:
            x -= metrics.distance;
            break;
        case MAPositionRight:
            x += metrics.distance;
            break;
        case MAPositionTop:
            y += metrics.distance;
            break;
        case MAPositionBottom:
            y -= metrics.distance;
            break;
        default:
            break;
    }
    if (viewFrame != nullptr) {
        *viewFrame = view;
    }
    return {x, y, w, ht};
}

int MAAttachedWindow::BestSide(const QRectF& s, const QRectF& f, QPointF p,
                               const Metrics& metrics) {
    // bw and bh are the bubble without its arrow, and a is the room the arrow and the distance
    // take; y grows upwards, so room below means the screen's bottom is at or under p.y - bh - a.
    const double bw = metrics.viewSize.width() + 2 * metrics.margin;
    const double bh = metrics.viewSize.height() + 2 * metrics.margin;
    const double a = metrics.arrowHeight + metrics.distance;
    const double i = metrics.arrowInset;
    const double sMaxX = s.x() + s.width();
    const double sMaxY = s.y() + s.height();
    // The sides are tried in the order below, right, left, above; when none has room the bubble
    // stays below.
    int side = MAPositionBottom;
    if (s.y() <= p.y() - bh - a) {
        side = MAPositionBottom;
    } else if (p.x() + bw + a < sMaxX) {
        side = MAPositionRight;
    } else if (s.x() <= p.x() - bw - a) {
        side = MAPositionLeft;
    } else if (sMaxY > p.y() + bh + a) {
        side = MAPositionTop;
    }
    // A centred bubble that would stick out past the parent frame's left edge swings right of the
    // point (the ...Right corner side) if the screen has room, and one past the right edge swings
    // left; horizontal sides do the same with the frame's bottom and top. Example: screen from x 0
    // to 1920, parent frame at x 0, point x 50, bw 104: 0 > 50 - 52, and 1920 > 50 + 104 - i, so
    // Bottom becomes BottomRight.
    const bool vertical = side == MAPositionBottom || side == MAPositionTop;
    if (vertical) {
        const bool below = side == MAPositionBottom;
        if (f.x() > p.x() - bw / 2) {
            if (sMaxX > p.x() + bw - i) {
                side = below ? MAPositionBottomRight : MAPositionTopRight;
            }
        } else if (p.x() + bw / 2 >= f.x() + f.width()) {
            if (p.x() - bw + i >= s.x()) {
                side = below ? MAPositionBottomLeft : MAPositionTopLeft;
            }
        }
    } else {
        const bool right = side == MAPositionRight;
        if (f.y() > p.y() - bh / 2) {
            if (sMaxY > p.y() + bh - i) {
                side = right ? MAPositionRightTop : MAPositionLeftTop;
            }
        } else if (p.y() + bh / 2 >= f.y() + f.height()) {
            if (p.y() - bh + i >= s.y()) {
                side = right ? MAPositionRightBottom : MAPositionLeftBottom;
            }
        }
    }
    return side;
}

// Gathers the live style values so that the static PlacedFrame and BestSide work on them alone.
MAAttachedWindow::Metrics MAAttachedWindow::metrics() const {
    Metrics m;
    m.viewSize = viewFrame_.size();
    m.margin = viewMargin_;
    m.arrowHeight = arrowHeight_;
    m.arrowInset = arrowInset();
    m.distance = distance_;
    return m;
}

// The tip's distance from a corner along its edge: with a corner radius of 8 that is rounded
// beside the arrow and a base 20 wide, 8 + 10 = 18; without that rounded corner the arrow begins
// at the corner, giving 10.
double MAAttachedWindow::arrowInset() const {
    return (drawsRoundCornerBesideArrow_ ? cornerRadius_ : 0) + arrowBaseWidth_ / 2.0;
}

// Without a parent window point_ is taken as a global Qt position; either way only y is flipped,
// since x is the same in both systems.
QPointF MAAttachedWindow::pointOnScreen() const {
    const QPointF global = window_ != nullptr ? window_->mapToGlobal(point_) : point_;
    return {global.x(), PrimaryBottom() - global.y()};
}

void MAAttachedWindow::updateGeometry() {
    ++geometryUpdates_;
    QRectF view;
    frame_ = PlacedFrame(side_, pointOnScreen(), metrics(), &view);
    viewFrame_ = view;
    // setGeometry may deliver a resize event, which redisplay ignores while it is the caller.
    setGeometry(ToQt(frame_));
    if (view_ != nullptr) {
        // The view's frame is y-up from the window's bottom, so its Qt top is the frame height
        // less its upper edge: 64 - 2 - 50 = 12 for the example in PlacedFrame, which is the
        // arrow's 10 pixels plus the margin.
        view_->setGeometry(int(std::lround(view.x())),
                           int(std::lround(frame_.height() - view.y() - view.height())),
                           int(view.width()), int(view.height()));
    }
    applyShape();
}

// Without a compositing window manager (a plain X server, a remote
// session) the clear corners around the bubble show black: the window
// itself takes the bubble's shape.
void MAAttachedWindow::applyShape() {
    // The path's curves are flattened into a polygon of whole pixels, so the mask follows the
    // rounded corners in steps.
    setMask(QRegion(backgroundPath().toFillPolygon().toPolygon(), Qt::WindingFill));
}

void MAAttachedWindow::redisplay() {
    // A re-entry through resizeEvent during updateGeometry returns here; the flag is set only for
    // the span of one update.
    if (resizing_) {
        return;
    }
    resizing_ = true;
    updateGeometry();
    update();
    resizing_ = false;
}

void MAAttachedWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    redisplay();
}

void MAAttachedWindow::setPoint(QPointF point, int side) {
    point_ = point;
    side_ = side;
    updateGeometry();
    update();
}

void MAAttachedWindow::setBackgroundColor(const QColor& color) {
    // Only a repeated solid color skips the repaint; any brush that is not solid is replaced.
    if (background_.style() == Qt::SolidPattern && background_.color() == color) {
        return;
    }
    background_ = QBrush(color);
    update();
}

void MAAttachedWindow::setBackgroundImage(const QImage& image) {
    if (image.isNull()) {
        return;
    }
    background_ = QBrush(image);
    update();
}

void MAAttachedWindow::setBorderColor(const QColor& color) {
    if (color == borderColor_) {
        return;
    }
    borderColor_ = color;
    update();
}

void MAAttachedWindow::setBorderWidth(float width) {
    // The width is capped at the margin because only the stroke's inner half shows, and that half
    // lies in the margin around the view.
    if (width == borderWidth_) {
        return;
    }
    borderWidth_ = std::min(width, viewMargin_);
    update();
}

void MAAttachedWindow::setViewMargin(float margin) {
    if (margin == viewMargin_) {
        return;
    }
    // A negative margin becomes 0; the corner radius is then clamped again against the new margin,
    // which in turn clamps the arrow base and redisplays.
    viewMargin_ = std::max(margin, 0.0f);
    setCornerRadius(cornerRadius_);
}

void MAAttachedWindow::setCornerRadius(float radius) {
    // The radius is at most half the bubble's shorter side less the arrow base: a 100x50 view with
    // margin 2 and base 20 gives (50 + 4 - 20) / 2 = 17.
    const auto side = float(std::min(viewFrame_.width(), viewFrame_.height()));
    const float most = (side + 2 * viewMargin_ - arrowBaseWidth_) / 2;
    cornerRadius_ = std::max(std::min(radius, most), 0.0f);
    setArrowBaseWidth(arrowBaseWidth_);
}

void MAAttachedWindow::setArrowBaseWidth(float width) {
    // The base must fit the shorter side beside one corner, or beside two when the corner next to
    // the arrow is rounded: 54 - 8 - 8 = 38 for a radius of 8 on a 100x50 view with margin 2.
    const auto side = float(std::min(viewFrame_.width(), viewFrame_.height()));
    float most = side + 2 * viewMargin_ - cornerRadius_;
    if (drawsRoundCornerBesideArrow_) {
        most -= cornerRadius_;
    }
    arrowBaseWidth_ = std::min(width, most);
    redisplay();
}

void MAAttachedWindow::setArrowHeight(float height) {
    if (height == arrowHeight_) {
        return;
    }
    arrowHeight_ = height;
    redisplay();
}

// Only the outline changes: PlacedFrame never reads hasArrow_, so the frame keeps room for the
// arrow either way.
void MAAttachedWindow::setHasArrow(float has) {
    if (has == float(hasArrow_)) {
        return;
    }
    hasArrow_ = quint8(int(has));
    applyShape();
    update();
}

// This changes arrowInset and with it where the corner sides place the frame, hence a full
// redisplay.
void MAAttachedWindow::setDrawsRoundCornerBesideArrow(float draws) {
    if (draws == float(drawsRoundCornerBesideArrow_)) {
        return;
    }
    drawsRoundCornerBesideArrow_ = quint8(int(draws));
    redisplay();
}

void MAAttachedWindow::performClose() {
    if (window_ != nullptr) {
        window_->close();
    } else {
        close();
    }
}

QPainterPath MAAttachedWindow::backgroundPath() const {
    const double m = viewMargin_;
    const double r = cornerRadius_;
    const double b = arrowBaseWidth_;
    const double h = arrowHeight_;
    const bool beside = drawsRoundCornerBesideArrow_ != 0;
    const int side = side_;
    const int family = Family(side);
    // q is the bubble's body: the view frame grown by the margin, in y-up window coordinates.
    const QRectF q = viewFrame_.adjusted(-m, -m, m, m);
    // Edges are snapped to whole pixels at least half a pixel inside q: a body from x 0 to 104
    // runs from 1 to 103.
    const double minX = std::ceil(q.x() + 0.5);
    const double midX = q.x() + q.width() * 0.5;
    const double maxX = std::floor(q.x() + q.width() - 0.5);
    const double minY = std::ceil(q.y() + 0.5);
    const double midY = q.y() + q.height() * 0.5;
    const double maxY = std::floor(q.y() + q.height() - 0.5);
    const double height = frame_.height();

    // Built upwards, as the designs measure it, and flipped point by point.
    QPainterPath path;
    QPointF current;
    // flip turns y-up points into the widget's y-down ones using the frame height; current stays
    // y-up so the helpers add offsets in design terms.
    auto flip = [height](QPointF p) { return QPointF(p.x(), height - p.y()); };
    auto moveTo = [&](double x, double y) {
        current = {x, y};
        path.moveTo(flip(current));
    };
    auto lineTo = [&](double x, double y) {
        current = {x, y};
        path.lineTo(flip(current));
    };
    // Each corner is one cubic whose control points lie kQuarterArc of the way from each end
    // towards the square corner `at`; with no radius the lines alone reach the square corner.
    auto corner = [&](QPointF at, QPointF to) {
        if (r <= 0) {
            return;
        }
        path.cubicTo(flip(current + (at - current) * kQuarterArc),
                     flip(to + (at - to) * kQuarterArc), flip(to));
        current = to;
    };
    // The arrow starts at the current point on the edge, goes out arrowHeight to its tip b/2 along
    // the edge and returns to the edge b along, in the path's direction of travel: rightwards on
    // the top edge, down the right, leftwards on the bottom and up the left.
    auto arrow = [&] {
        if (!hasArrow_) {
            return;
        }
        const double x = current.x();
        const double y = current.y();
        switch (family) {
            case MAPositionBottom:
                lineTo(x + b / 2, y + h);
                lineTo(x + b, y);
                break;
            case MAPositionLeft:
                lineTo(x + h, y - b / 2);
                lineTo(x, y - b);
                break;
            case MAPositionTop:
                lineTo(x - b / 2, y - h);
                lineTo(x - b, y);
                break;
            case MAPositionRight:
                lineTo(x - h, y + b / 2);
                lineTo(x, y + b);
                break;
            default:
                break;
        }
    };
    // A corner is square when the radius is 0, or when corners beside the arrow are not rounded
    // and the side puts the arrow at that corner: the top-left corner is square for BottomRight
    // and RightBottom, whose arrow starts from it.
    auto rounded = [&](int a, int c) { return r > 0 && (beside || (side != a && side != c)); };

    // Top edge, rightwards.
    const double startX = rounded(MAPositionBottomRight, MAPositionRightBottom) ? minX + r : minX;
    const bool topRight = rounded(MAPositionBottomLeft, MAPositionLeftBottom);
    const double topEndX = topRight ? maxX - r : maxX;
    moveTo(startX, maxY);
    // Bottom-family sides carry the arrow on this top edge: BottomRight begins it at the first
    // point, Bottom centres it on midX, and BottomLeft ends it where the top-right corner begins.
    if (side == MAPositionBottomRight) {
        arrow();
    } else if (side == MAPositionBottom) {
        lineTo(midX - b / 2, maxY);
        arrow();
    } else if (side == MAPositionBottomLeft) {
        lineTo(topEndX - b, maxY);
        arrow();
    }
    lineTo(topEndX, maxY);
    if (topRight) {
        corner({maxX, maxY}, {maxX, maxY - r});
    }

    // Right edge, downwards.
    const bool bottomRight = rounded(MAPositionTopLeft, MAPositionLeftTop);
    const double rightEndY = bottomRight ? minY + r : minY;
    // Left-family sides use the right edge the same way: LeftBottom starts just below the
    // top-right corner, Left is centred, and LeftTop ends at the bottom-right corner.
    if (side == MAPositionLeftBottom) {
        arrow();
    } else if (side == MAPositionLeft) {
        lineTo(maxX, midY + b / 2);
        arrow();
    } else if (side == MAPositionLeftTop) {
        lineTo(maxX, rightEndY + b);
        arrow();
    }
    lineTo(maxX, rightEndY);
    if (bottomRight) {
        corner({maxX, minY}, {maxX - r, minY});
    }

    // Bottom edge, leftwards.
    const bool bottomLeft = rounded(MAPositionTopRight, MAPositionRightTop);
    const double bottomEndX = bottomLeft ? minX + r : minX;
    // Top-family sides use the bottom edge, entered from its right end.
    if (side == MAPositionTopLeft) {
        arrow();
    } else if (side == MAPositionTop) {
        lineTo(midX + b / 2, minY);
        arrow();
    } else if (side == MAPositionTopRight) {
        lineTo(bottomEndX + b, minY);
        arrow();
    }
    lineTo(bottomEndX, minY);
    if (bottomLeft) {
        corner({minX, minY}, {minX, minY + r});
    }

    // Left edge, upwards.
    const bool topLeft = rounded(MAPositionRightBottom, MAPositionBottomRight);
    const double leftEndY = topLeft ? maxY - r : maxY;
    // Right-family sides use the left edge, entered from its bottom end.
    if (side == MAPositionRightTop) {
        arrow();
    } else if (side == MAPositionRight) {
        lineTo(minX, midY - b / 2);
        arrow();
    } else if (side == MAPositionRightBottom) {
        lineTo(minX, leftEndY - b);
        arrow();
    }
    lineTo(minX, leftEndY);
    if (topLeft) {
        corner({minX, maxY}, {minX + r, maxY});
    }
    path.closeSubpath();
    return path;
}

void MAAttachedWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = backgroundPath();
    // Clipping to the path keeps the fill and stroke inside the bubble, matching the mask.
    painter.setClipPath(path);
    painter.fillPath(path, background_);
    if (borderWidth_ > 0) {
        // Half of the doubled line lies outside the clip: the outline shows
        // borderWidth wide.
        painter.strokePath(path, QPen(borderColor_, borderWidth_ * 2.0));
    }
}
