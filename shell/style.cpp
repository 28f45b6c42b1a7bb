/*
 * Builds the application-wide style sheet from the palette and metric constants and gives widgets
 * the properties its rules select on. style_sheet() writes rules per palette entry (bg, fg) and
 * per button style (sv); set_bg, set_fg and set_button_style then set the matching property and
 * polish the widget again. The names in the selectors and in the properties have to agree exactly,
 * otherwise no rule matches. _setup_style installs the sheet and needs an existing QApplication.
 */
#include "shell/style.h"

#include <QPushButton>
#include <QStyle>

namespace sorvane {

QFont ui_font(int px, bool bold) {
    QFont f(QString::fromLatin1(FONT_UI));
    // QFont refuses pixel sizes of zero or less, and the _FS that callers add is negative on
    // Windows, hence the floor of 1.
    f.setPixelSize(px > 0 ? px : 1);
    f.setBold(bold);
    return f;
}

QFont mono_font(int px) {
    QFont f(QString::fromLatin1(FONT_MONO));
    // Lets Qt pick another fixed-width family when FONT_MONO is not installed.
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(px > 0 ? px : 1);
    return f;
}

namespace {

// The hover colour also serves the pressed state; the disabled colours come from button_rules.
struct ButtonStyle {
    const char* name;
    const char* bg;
    const char* fg;
    const char* hover;
};

// name, background, text, hover — per family
const ButtonStyle FULL[] = {
    {"Primary", ACCENT, "#FFFFFF", "#163D8A"}, {"Secondary", CARD, TEXT, BORDER},
    {"Teal", ACCENT2, "#FFFFFF", "#8A2E08"},   {"Amber", ACCENT3, "#FFFFFF", "#5A2298"},
    {"Ghost", SURFACE, MUTED, CARD},
};
// The families are not interchangeable: Ghost has other colours here than in FULL, and Green
// exists only in this table.
const ButtonStyle SMALL[] = {
    {"Primary", ACCENT, "#FFFFFF", "#163D8A"},
    {"Secondary", CARD, TEXT, BORDER},
    {"Teal", ACCENT2, "#FFFFFF", "#8A2E08"},
    {"Amber", ACCENT3, "#FFFFFF", "#5A2298"},
    {"Ghost", CARD, TEXT, BORDER},
    {"Green", "#1A8A3A", "#ffffff", "#146630"},
};
const ButtonStyle MEDIUM[] = {
    {"Secondary", CARD, TEXT, BORDER},
    {"Teal", ACCENT2, "#FFFFFF", "#8A2E08"},
    {"Navy", "#1E55BB", "#FFFFFF", "#163D8A"},
};

// Writes three rules per style, selected by prefix plus name: "Sm" and "Teal" give
// QPushButton[sv="SmTeal"]. px is the horizontal padding and py the vertical one; a style sheet
// lists the vertical one first, so py is filled in before px.
QString button_rules(const QString& prefix, const ButtonStyle* styles, size_t n, int font, int px, int py) {
    QString out;
    for (size_t i = 0; i < n; ++i) {
        const ButtonStyle& s = styles[i];
        const QString sel = QStringLiteral("QPushButton[sv=\"%1%2\"]").arg(prefix, QLatin1String(s.name));
        out += QStringLiteral("%1 { background: %2; color: %3; border: none; outline: none; "
                              "font-family: \"%4\"; font-size: %5px; padding: %6px %7px; }\n")
                   .arg(sel, QLatin1String(s.bg), QLatin1String(s.fg), QLatin1String(FONT_UI))
                   .arg(font)
                   .arg(py)
                   .arg(px);
        out += QStringLiteral("%1:hover, %1:pressed { background: %2; }\n").arg(sel, QLatin1String(s.hover));
        if (prefix == QLatin1String("Sm") && QLatin1String(s.name) == QLatin1String("Green"))
            out += QStringLiteral("%1:disabled { background: #1A5A28; color: #7FBF7F; }\n").arg(sel);
        else
            out += QStringLiteral("%1:disabled { background: %2; color: %3; }\n")
                       .arg(sel, QLatin1String(BORDER), QLatin1String(MUTED));
    }
    return out;
}

struct PaletteEntry {
    const char* name;
    const char* colour;
};
const PaletteEntry PALETTE[] = {
    {"BG", BG},           {"SURFACE", SURFACE}, {"CARD", CARD},     {"ACCENT", ACCENT},
    {"ACCENT2", ACCENT2}, {"ACCENT3", ACCENT3}, {"TEXT", TEXT},     {"MUTED", MUTED},
    {"BORDER", BORDER},   {"FIELD", FIELD},     {"LOG_BG", LOG_BG}, {"LOG_FG", LOG_FG},
    {"SIDEBAR", SIDEBAR},
};

// Compares the text, not the pointer, and minds upper and lower case. SEL_BG has no entry, but its
// value equals ACCENT, so it resolves to that name. A colour outside the palette gives null, so
// set_bg and set_fg must be passed a palette constant.
const char* palette_name(const char* colour) {
    for (const PaletteEntry& e : PALETTE)
        if (qstrcmp(e.colour, colour) == 0) return e.name;
    return nullptr;
}

// Re-evaluates the property selectors after a property changed.
void repolish(QWidget* w) {
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

} // namespace

QString style_sheet() {
    QString s;
    auto add = [&s](const QString& rule) { s += rule + QLatin1Char('\n'); };
    const auto c = [](const char* x) { return QLatin1String(x); };
    add(QStringLiteral("QMainWindow, QDialog { background: %1; color: %2; }").arg(c(BG), c(TEXT)));
    add(QStringLiteral("QToolTip { background: %1; color: %2; border: 1px solid %3; }")
            .arg(c(CARD), c(TEXT), c(BORDER)));
    add(QStringLiteral("QProgressBar { background: %1; border: none; max-height: 6px; min-height: 6px; }"
                       " QProgressBar::chunk { background: %2; }")
            .arg(c(SURFACE), c(ACCENT)));
    add(QStringLiteral(
            "QScrollBar { background: %1; border: none; }"
            " QScrollBar::handle { background: %2; border: none; min-height: 20px; min-width: 20px; }"
            " QScrollBar::add-line, QScrollBar::sub-line { background: %2; border: none; }"
            " QScrollBar::add-page, QScrollBar::sub-page { background: %1; }")
            .arg(c(SURFACE), c(CARD)));
    add(QStringLiteral(
            "QTreeView, QTreeWidget, QListWidget, QListView, QTableView { background: %1; color: %2;"
            " border: none; selection-background-color: %3; selection-color: #FFFFFF; }"
            " QTreeView::item, QTreeWidget::item { height: 22px; }"
            " QListWidget::item:selected, QListView::item:selected { background: %4; color: #FFFFFF; }")
            .arg(c(SURFACE), c(TEXT), c(ACCENT), c(SEL_BG)));
    add(QStringLiteral("QHeaderView::section { background: %1; color: %2; border: none; padding: %3px; }")
            .arg(c(CARD), c(MUTED))
            .arg(HEADING_PAD));
    // The font size is 14 px on Windows (16 - 2) and 16 px elsewhere.
    add(QStringLiteral("QRadioButton { background: %1; color: %2; font-family: \"%3\"; font-size: %4px; }"
                       " QRadioButton:focus { outline: none; }")
            .arg(c(SURFACE), c(TEXT), c(FONT_UI))
            .arg(16 + _FS));
    add(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; padding: 6px; }"
                       " QLineEdit:focus { background: %4; border: 1px solid %5; }")
            .arg(c(FIELD), c(TEXT), c(BORDER), c(CARD), c(ACCENT)));
    // Selection swaps the first two colours: a selected entry shows the field colour on the text
    // colour.
    add(QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; padding: 6px;"
                       " selection-background-color: %2; selection-color: %1; }"
                       " QComboBox:focus { background: %4; border: 1px solid %5; }"
                       " QComboBox::drop-down { background: %4; border: none; }"
                       " QComboBox QAbstractItemView { background: %1; color: %2;"
                       " selection-background-color: %2; selection-color: %1; }")
            .arg(c(FIELD), c(TEXT), c(BORDER), c(CARD), c(ACCENT)));
    add(QStringLiteral("QMenuBar { background: %1; color: %2; border: none; }"
                       " QMenuBar::item:selected, QMenu::item:selected { background: %3; color: %2; }"
                       " QMenu { background: %1; color: %2; border: none; }")
            .arg(c(CARD), c(TEXT), c(ACCENT)));
    // ACCENT, for example, gives *[bg="ACCENT"] { background: #1E55BB; }. A new colour needs an
    // entry in PALETTE before set_bg and set_fg can use it.
    for (const PaletteEntry& e : PALETTE) {
        add(QStringLiteral("*[bg=\"%1\"] { background: %2; }").arg(c(e.name), c(e.colour)));
        add(QStringLiteral("QLabel[fg=\"%1\"] { color: %2; }").arg(c(e.name), c(e.colour)));
    }
    // header-bar buttons drawn as labels
    add(QStringLiteral("QLabel[link=\"true\"] { background: %1; color: %2; padding: 4px 14px; }"
                       " QLabel[link=\"true\"]:hover { background: %3; }")
            .arg(c(BORDER), c(TEXT), c(ACCENT2)));
    add(QStringLiteral("QPlainTextEdit#log { background: %1; color: %2; border: none; padding: 10px 14px; }")
            .arg(c(LOG_BG), c(LOG_FG)));
    // The prefixes keep the families apart, so "Teal", "SmTeal" and "MdTeal" differ in font size
    // and padding. These rules already end in newlines and therefore bypass add.
    s += button_rules(QString(), FULL, std::size(FULL), _BTN_F, _BTN_PX, _BTN_PY);
    s += button_rules(QStringLiteral("Sm"), SMALL, std::size(SMALL), _SMB_F, _SMB_PX, _SMB_PY);
    s += button_rules(QStringLiteral("Md"), MEDIUM, std::size(MEDIUM), _MDB_F, _MDB_PX, _MDB_PY);
    return s;
}

void set_bg(QWidget* w, const char* colour) {
    // Widget subclasses that do not paint their own background show one from the sheet only with
    // this attribute.
    w->setAttribute(Qt::WA_StyledBackground, true);
    const char* name = palette_name(colour);
    Q_ASSERT(name);
    // Avoids a needless repolish. An unset property reads as an empty array, which equals no
    // palette name, so the first call goes through.
    if (w->property("bg").toByteArray() == name) return;
    w->setProperty("bg", QByteArray(name));
    repolish(w);
}

void set_fg(QWidget* label, const char* colour) {
    const char* name = palette_name(colour);
    Q_ASSERT(name);
    if (label->property("fg").toByteArray() == name) return;
    label->setProperty("fg", QByteArray(name));
    repolish(label);
}

void set_button_style(QPushButton* b, const QString& style) {
    // Has to be set before the polish below, which is when the sv selectors are matched.
    b->setProperty("sv", style);
    b->setFlat(true);
    // A click then leaves the keyboard focus where it was, and Tab passes the button by.
    b->setFocusPolicy(Qt::NoFocus);
    // re-evaluate the property selectors
    b->style()->unpolish(b);
    b->style()->polish(b);
}

} // namespace sorvane

#include <QApplication>
#include <QStyleFactory>

namespace sorvane {

void _setup_style() {
    // Makes every later call return at once, so the sheet is built a single time per process.
    static bool done = false;
    if (done) return;
    done = true;
    // Fusion draws the same on every platform and honours the style sheet fully;
    // without it the platform style stays and the sheet still applies.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    qApp->setStyleSheet(style_sheet());
}

} // namespace sorvane
