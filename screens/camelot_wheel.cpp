/*
 * Draws a wheel of twelve sectors in two rings, B codes outside and A codes inside, with a badge
 * for the number of files on a code. open_camelot_wheel builds the window and hands the same
 * counts to the canvas and to the legend under it. The canvas keeps its own copy, so paintEvent
 * can redraw without the files. Labels and badges are placed through at(), the sectors through
 * Qt's own angles; both must describe the same directions or the texts leave their sectors.
 */
#include "screens/camelot_wheel.h"

#include "core/i18n.h"
#include "core/tools/keys.h"
#include "screens/kit.h"
#include "shell/app.h"
#include "shell/style.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace sorvane {

namespace {

constexpr double A_RADIUS = 0.65 * CamelotCanvas::INNER; // 149.5
// Halfway between INNER (230) and OUTER (290), the middle of the ring that stays visible.
constexpr double BAND_RADIUS = 260.0;
// In degrees, not pixels: a badge sits 12 past the middle of its sector, 3 short of the next one.
constexpr double BADGE_SHIFT = 12.0;

// Two centred lines (code and key name) around the point, positions cut to whole pixels.
void centred_text(QPainter& p, QPointF c, const QString& text) {
    const int x = int(c.x()), y = int(c.y());
    p.drawText(QRect(x - 60, y - 40, 120, 80), Qt::AlignCenter, text);
}

// Leaves its own pen, brush and font set on the painter, so the caller sets them again before
// drawing on.
void badge(QPainter& p, QPointF c, int count, const QFont& font) {
    p.setPen(QPen(QColor(Qt::white), 1));
    p.setBrush(QColor(QString::fromLatin1(ACCENT)));
    p.drawEllipse(c, 10, 10);
    p.setFont(font);
    centred_text(p, c, QString::number(count));
}

} // namespace

CamelotCanvas::CamelotCanvas(const CamelotCounts& counts, QWidget* parent)
    : QWidget(parent), counts_(counts) {
    setObjectName(QStringLiteral("camelot_canvas"));
    setFixedSize(SIZE, SIZE);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    set_bg(this, BG);
}

QPointF CamelotCanvas::at(double radius, double degrees) {
    const double r = degrees * M_PI / 180.0;
    // y grows downwards, hence the minus: at(260, 0) is (300, 40) and at(260, 90) is (560, 300).
    return {SIZE / 2.0 + radius * std::sin(r), SIZE / 2.0 - radius * std::cos(r)};
}

void CamelotCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), QColor(QString::fromLatin1(BG)));
    const QPointF centre(SIZE / 2.0, SIZE / 2.0);
    const QPen outline(QColor(QString::fromLatin1(BG)), 2);
    const QFont bold = ui_font(11 + _FS, true);
    auto count_of = [&](const QString& code) {
        const auto it = counts_.per_code.find(code);
        return it == counts_.per_code.end() ? 0 : it->second;
    };
    for (int k = 1; k <= 12; ++k) {
        const double start = (k - 1) * 30.0, middle = start + 15.0;
        const QString outer = camelot_outer_colour(k);
        // Qt's angles run counter-clockwise from 3 o'clock, in sixteenths of a degree.
        const int qt_start = int((90.0 - start) * 16), qt_span = -30 * 16;
        // Sector 1 starts at 1440 (12 o'clock) and spans -480, which is 30 degrees clockwise. The
        // outer pie goes first, as the inner one covers it up to INNER.
        p.setPen(outline);
        p.setBrush(QColor(outer));
        p.drawPie(QRectF(centre.x() - OUTER, centre.y() - OUTER, 2 * OUTER, 2 * OUTER), qt_start, qt_span);
        p.setBrush(QColor(lighten(outer, 0.35)));
        p.drawPie(QRectF(centre.x() - INNER, centre.y() - INNER, 2 * INNER, 2 * INNER), qt_start, qt_span);

        const QString b = QString::number(k) + QLatin1Char('B'), a = QString::number(k) + QLatin1Char('A');
        p.setFont(bold);
        p.setPen(QColor(Qt::white));
        centred_text(p, at(BAND_RADIUS, middle), b + QLatin1Char('\n') + camelot_key_name(b));
        p.setPen(QColor(QString::fromLatin1(BG)));
        centred_text(p, at(A_RADIUS, middle), a + QLatin1Char('\n') + camelot_key_name(a));
        // A code without files gets no badge.
        if (const int n = count_of(b)) badge(p, at(BAND_RADIUS, middle + BADGE_SHIFT), n, bold);
        if (const int n = count_of(a)) badge(p, at(A_RADIUS, middle + BADGE_SHIFT), n, bold);
    }
    // Drawn after the sectors, to cover the point where their tips meet.
    p.setPen(QPen(QColor(QString::fromLatin1(BORDER)), 1));
    p.setBrush(QColor(QString::fromLatin1(CARD)));
    p.drawEllipse(centre, 30, 30);
    p.setPen(QColor(QString::fromLatin1(MUTED)));
    p.setFont(ui_font(11 + _FS));
    centred_text(p, centre, _("camelot_center"));
}

// The window belongs to the app and is deleted on close, so a caller that keeps the pointer must
// notice when it goes.
QWidget* open_camelot_wheel(App& app, const CamelotCounts& counts) {
    auto* w = new QWidget(&app, Qt::Window);
    w->setObjectName(QStringLiteral("camelot_wheel"));
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->setWindowTitle(QStringLiteral("Camelot Wheel"));
    w->setAutoFillBackground(true);
    set_bg(w, BG);
    auto* col = new QVBoxLayout(w);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(0);
    col->addWidget(new CamelotCanvas(counts, w), 0, Qt::AlignHCenter);
    col->addSpacing(8);
    auto* legend = text_label(w, camelot_legend(counts), 14, false, MUTED);
    legend->setObjectName(QStringLiteral("camelot_legend"));
    legend->setAlignment(Qt::AlignHCenter);
    col->addWidget(legend);
    col->addSpacing(6);
    auto* close = _sbtn(w, _("btn_close"), [w] { w->close(); });
    close->setObjectName(QStringLiteral("btn_close"));
    col->addWidget(close, 0, Qt::AlignHCenter);
    col->addStretch(1);
    // Placed as if 600 wide and high, over the main window.
    const QRect g = app.geometry();
    // Plain division cuts towards zero; this gives -3 for -5, where -5 / 2 would give -2.
    auto half = [](int v) { return v >= 0 ? v / 2 : -((1 - v) / 2); }; // towards the smaller value
    w->setGeometry(g.x() + half(g.width() - 600), g.y() + half(g.height() - 600), 640, 700);
    w->show();
    return w;
}

} // namespace sorvane
