/*
 * Makes the widgets that screens are put together from: a wrapping row layout, styled buttons and
 * labels, a stepped screen body and a scrolling page with bordered boxes. A Page stacks its parts
 * in one column in the order of the calls, and finish comes last. SourceBox takes a box from a
 * Page and fills it with two labels and a row of buttons. Labels come from text_label, which sets
 * font, colour and wrapping; later texts for wrapping labels go through set_text, so that their
 * height follows.
 */
#include "screens/kit.h"

#include "core/online/http.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace sorvane {

FlowLayout::FlowLayout(int hspace, int vspace) : hspace_(hspace), vspace_(vspace) {
    setContentsMargins(0, 0, 0, 0);
}

// The loop ends when takeAt returns null for the emptied list. Only the layout items are deleted;
// the widgets belong to their parent.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

int FlowLayout::count() const {
    return int(items_.size());
}

QLayoutItem* FlowLayout::itemAt(int i) const {
    return i >= 0 && i < items_.size() ? items_.at(i) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int i) {
    if (i < 0 || i >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(i);
    // Gaps are keyed by the item's address, so a leftover entry could pass to a later item
    // allocated at the same address.
    gaps_.remove(item);
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const {
    return {};
}

bool FlowLayout::hasHeightForWidth() const {
    return true;
}

int FlowLayout::heightForWidth(int width) const {
    // A dry run: place breaks the lines and returns their height without moving anything.
    return place(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

// The preferred size puts all items that are not empty on one line: widths 40 and 50 with a gap of
// 10 ask for 100, which place then fits without a break.
QSize FlowLayout::sizeHint() const {
    int w = 0;
    bool first = true;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) {
            w += item->sizeHint().width() + (first ? 0 : gap_before(item));
            first = false;
        }
    return {w, place(QRect(0, 0, w, 0), false)};
}

QSize FlowLayout::minimumSize() const {
    QSize s;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) s = s.expandedTo(item->minimumSize()).expandedTo(item->sizeHint());
    // Items can wrap, so the width only has to hold the widest one. The size hint counts as well
    // because place gives each item its full hint and never shrinks it.
    return s;
}

int FlowLayout::gap_before(const QLayoutItem* item) const {
    return gaps_.value(item, hspace_);
}

// The widget must already be in the layout, otherwise no gap is stored. The gap is ignored while
// the widget stands first on its line.
void FlowLayout::set_gap_before(QWidget* widget, int gap) {
    for (const QLayoutItem* item : items_)
        if (item->widget() == widget) gaps_[item] = gap;
    invalidate();
}

// Returns the height used, measured from the top of rect. With apply false no item moves, which
// lets the size queries share the line breaking with setGeometry.
int FlowLayout::place(const QRect& rect, bool apply) const {
    // First break the items into lines, then centre each item within its line's height.
    struct Line {
        int first = 0, end = 0, height = 0;
    };
    std::vector<Line> lines(1);
    int x = rect.x();
    bool line_empty = true;
    for (int i = 0; i < int(items_.size()); ++i) {
        const QLayoutItem* item = items_.at(i);
        if (item->isEmpty()) {
            // An empty item, such as a hidden widget, stays in the range of the current line but
            // takes no width or gap and cannot cause a break.
            lines.back().end = i + 1;
            continue;
        }
        const QSize hint = item->sizeHint();
        int gap = line_empty ? 0 : gap_before(item);
        // QRect::right() is x + width - 1, hence the + 1. In a width of 100, items of 40 and 50
        // with a gap of 10 end at exactly 100 and stay together; 51 instead of 50 would wrap. The
        // first item of a line never wraps, even when it is wider than rect.
        if (!line_empty && x + gap + hint.width() > rect.right() + 1) {
            lines.push_back({i, i, 0});
            x = rect.x();
            gap = 0;
        }
        x += gap + hint.width();
        line_empty = false;
        lines.back().end = i + 1;
        lines.back().height = std::max(lines.back().height, hint.height());
    }
    int y = rect.y();
    for (size_t l = 0; l < lines.size(); ++l) {
        if (l > 0) y += lines[l - 1].height + vspace_;
        if (!apply) continue;
        x = rect.x();
        bool first = true;
        for (int i = lines[l].first; i < lines[l].end; ++i) {
            QLayoutItem* item = items_.at(i);
            if (item->isEmpty()) continue;
            if (!first) x += gap_before(item);
            first = false;
            const QSize hint = item->sizeHint();
            // Centres the item in its line: one 20 high in a line of 30 starts 5 pixels down.
            item->setGeometry(QRect(QPoint(x, y + (lines[l].height - hint.height()) / 2), hint));
            x += hint.width();
        }
    }
    // There is always at least one line, so a layout with no visible items gives 0 here.
    return y + lines.back().height - rect.y();
}

// ---------------------------------------------------------------- widget makers

QPushButton* _btn(QWidget* parent, const QString& text, std::function<void()> command, const QString& style,
                  bool enabled) {
    // Texts are shown as written: a single '&' would mark a keyboard shortcut instead.
    auto* b = new QPushButton(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")), parent);
    set_button_style(b, style);
    b->setCursor(Qt::PointingHandCursor);
    b->setEnabled(enabled);
    // An empty command is left unconnected, since calling an empty std::function throws. The
    // lambda drops the checked flag of clicked, and the connection ends with the button.
    if (command) QObject::connect(b, &QPushButton::clicked, b, [command] { command(); });
    return b;
}

QPushButton* _sbtn(QWidget* parent, const QString& text, std::function<void()> command, const QString& style,
                   bool enabled) {
    // The small variant is chosen by name: "Secondary" becomes "SmSecondary".
    return _btn(parent, text, std::move(command), QStringLiteral("Sm") + style, enabled);
}

QWidget* hline(QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    set_bg(line, BORDER);
    return line;
}

// The dialog must not have a layout yet, because Qt refuses a second one.
QVBoxLayout* fixed_dialog_column(QDialog* d, int left, int top, int right, int bottom) {
    set_bg(d, BG);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(left, top, right, bottom);
    col->setSpacing(0);
    col->setSizeConstraint(QLayout::SetFixedSize); // not resizable
    return col;
}

QString failure_text(const std::exception& e) {
    // An OnlineError is recognised even when it was caught as a plain std::exception, and supplies
    // its own message; other exceptions have what() read as UTF-8.
    if (const auto* oe = dynamic_cast<const OnlineError*>(&e)) return oe->message();
    return QString::fromUtf8(e.what());
}

QWidget* _section_label(QWidget* parent, const QString& text) {
    auto* row = new QWidget(parent);
    set_bg(row, BG);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 10);
    l->setSpacing(10);
    auto* bar = new QWidget(row);
    set_bg(bar, ACCENT);
    bar->setFixedWidth(3);
    l->addWidget(bar);
    l->addWidget(text_label(row, text, 20, true, TEXT), 1);
    return row;
}

// The height of a wrapping label depends on its width, so the minimum is worked out at _WRAP, the
// maximum width text_label sets. Labels that do not wrap are left alone.
void fit_height(QLabel* l) {
    if (l->wordWrap()) l->setMinimumHeight(l->heightForWidth(_WRAP));
}

void set_text(QLabel* l, const QString& text) {
    // A null label is accepted, so callers need not check whether it has been built.
    if (!l) return;
    l->setText(text);
    fit_height(l);
}

QLabel* text_label(QWidget* parent, const QString& text, int px, bool bold, const char* fg, bool wrap) {
    auto* l = new QLabel(text, parent);
    l->setFont(ui_font(px + _FS, bold));
    set_fg(l, fg);
    // Plain text keeps Qt from reading markup into texts that contain angle brackets.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // A _WRAP of 0 turns wrapping off even where it was asked for. The font is set before this
    // point because fit_height measures with it.
    if (wrap && _WRAP > 0) {
        l->setWordWrap(true);
        l->setMaximumWidth(_WRAP);
        fit_height(l);
    }
    return l;
}

// ---------------------------------------------------------------- screen body

TimelineLayout _build_timeline_layout(QWidget* parent, const QString& tab_title, const QString& tab_subtitle,
                                      const QStringList& step_labels) {
    auto* body = new QWidget(parent);
    set_bg(body, BG);
    if (parent->layout()) parent->layout()->addWidget(body);
    auto* bl = new QVBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(0);
    // Headings appear only from two steps on, so a Page, which passes a single step, shows none.
    if (step_labels.size() > 1) {
        bl->addWidget(text_label(body, tab_title, 21, true, TEXT));
        bl->addWidget(text_label(body, tab_subtitle, 15, false, MUTED));
        bl->addWidget(text_label(body, step_labels.join(QStringLiteral("  ·  ")), 14, false, MUTED));
    }
    auto* content = new QWidget(body);
    set_bg(content, BG);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(content, 1);
    TimelineLayout out;
    for (int i = 0; i < step_labels.size(); ++i) {
        auto* step = new QWidget(content);
        set_bg(step, BG);
        auto* sl = new QVBoxLayout(step);
        sl->setContentsMargins(0, 0, 0, 0);
        // All steps share one grid cell and lie on top of each other; visibility decides which one
        // is seen.
        grid->addWidget(step, 0, 0);
        step->setVisible(i == 0);
        out.steps.append(step);
    }
    const QList<QWidget*> steps = out.steps;
    // An index outside the list hides every step. The function holds plain pointers, so it must
    // not be called once the body is gone.
    out.select = [steps, content](int index) {
        for (int i = 0; i < steps.size(); ++i) steps[i]->setVisible(i == index);
        if (content->layout()) content->layout()->activate();
    };
    return out;
}

// The parent needs a layout already: the header and the accent line below it are appended to that
// layout in turn.
void screen_header(QWidget* parent, const QString& title, const QString& hint) {
    auto* header = new QWidget(parent);
    set_bg(header, CARD);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(20, 10, 20, 10);
    hl->setSpacing(0);
    hl->addWidget(text_label(header, title, 20, true, TEXT), 0, Qt::AlignVCenter);
    hl->addSpacing(20);
    hl->addWidget(text_label(header, hint, 14, false, MUTED), 0, Qt::AlignVCenter);
    hl->addStretch(1);
    parent->layout()->addWidget(header);
    auto* line = new QWidget(parent);
    set_bg(line, ACCENT);
    line->setFixedHeight(2);
    parent->layout()->addWidget(line);
}

// ---------------------------------------------------------------- page

Page::Page(QWidget* screen_frame, const QString& title, const QString& subtitle, const QString& step) {
    QWidget* host = _build_timeline_layout(screen_frame, title, subtitle, {step}).steps[0];
    auto* scroll = new QScrollArea(host);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    set_bg(scroll, BG);
    set_bg(scroll->viewport(), BG);
    host->layout()->addWidget(scroll);
    // Made without a parent because setWidget hands it to the scroll area, which then owns it.
    frame_ = new QWidget();
    set_bg(frame_, BG);
    scroll->setWidget(frame_);
    col_ = new QVBoxLayout(frame_);
    col_->setContentsMargins(PAGE_PAD_X, PAGE_PAD_Y, PAGE_PAD_X, PAGE_PAD_Y);
    col_->setSpacing(0);
    col_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Page::space(int px) {
    col_->addSpacing(px);
}

QLabel* Page::title(const QString& text, int above) {
    col_->addSpacing(above);
    QLabel* l = text_label(frame_, text, 22, true, TEXT);
    col_->addWidget(l);
    return l;
}

QLabel* Page::hint(const QString& text, int above, int below) {
    col_->addSpacing(above);
    QLabel* l = text_label(frame_, text, 16, false, MUTED, true);
    col_->addWidget(l);
    col_->addSpacing(below);
    return l;
}

// Returns the label of the hint, not of the title.
QLabel* Page::section(const QString& title_text, const QString& hint_text, int above, int below) {
    title(title_text, above);
    return hint(hint_text, HINT_ABOVE, below);
}

// The border is the outer widget's background showing through a margin of 1 pixel around the inner
// one. Contents belong in the returned inner widget and its column.
Box Page::box() {
    auto* border = new QWidget(frame_);
    set_bg(border, BORDER);
    auto* bl = new QVBoxLayout(border);
    bl->setContentsMargins(1, 1, 1, 1);
    auto* inner = new QWidget(border);
    set_bg(inner, SURFACE);
    bl->addWidget(inner);
    auto* col = new QVBoxLayout(inner);
    col->setContentsMargins(BOX_PAD, BOX_PAD, BOX_PAD, BOX_PAD);
    col->setSpacing(0);
    col_->addWidget(border);
    col_->addSpacing(BOX_GAP);
    return Box(inner, col);
}

void Page::row(const QList<QWidget*>& widgets, int spacing) {
    auto* r = new QHBoxLayout();
    r->setSpacing(spacing);
    for (QWidget* w : widgets) r->addWidget(w);
    // The stretch takes the spare width, so the widgets stay together at the left.
    r->addStretch(1);
    col_->addLayout(r);
}

// Call this after everything is added: the stretch must end the column, and only buttons that
// exist now, including those inside boxes, get the size policy. Minimum keeps a button from
// becoming narrower than its size hint.
void Page::finish() {
    col_->addStretch(1);
    for (QPushButton* b : frame_->findChildren<QPushButton*>())
        b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

// ---------------------------------------------------------------- source box

SourceBox::SourceBox(Page& page, const QString& name, const SourceTexts& texts, bool enabled,
                     std::function<void()> pick_files, std::function<void()> pick_folder,
                     std::function<void()> pick_dst) {
    const Box box = page.box();
    src_lbl_ = text_label(box.inner(), texts.no_files, 17, false, MUTED, true);
    src_lbl_->setObjectName(name + QLatin1String("_src_lbl"));
    box.col()->addWidget(src_lbl_);
    box.col()->addSpacing(PICK_ROW_ABOVE);
    auto* row = new QHBoxLayout();
    row->setSpacing(PICK_ROW_GAP);
    // Each entry refers to the constructor's own parameters, so the move in the loop below empties
    // those and each command can be used only once.
    const struct {
        const QString& text;
        std::function<void()>& command;
        const char* suffix;
    } picks[] = {{texts.pick_files, pick_files, "_pick_files"},
                 {texts.pick_folder, pick_folder, "_pick_folder"},
                 {texts.pick_dst, pick_dst, "_pick_dst"}};
    for (const auto& p : picks) {
        QPushButton* b =
            _btn(box.inner(), p.text, std::move(p.command), QStringLiteral("Secondary"), enabled);
        // Object names are the given name plus a suffix: "x" gives "x_pick_files", "x_src_lbl" and
        // so on. Changing a suffix breaks lookups by name.
        b->setObjectName(name + QLatin1String(p.suffix));
        row->addWidget(b);
        buttons_.append(b);
    }
    row->addStretch(1);
    box.col()->addLayout(row);
    box.col()->addSpacing(DST_ABOVE);
    dst_lbl_ = text_label(box.inner(), texts.no_folder, 16, false, MUTED, true);
    dst_lbl_->setObjectName(name + QLatin1String("_dst_lbl"));
    box.col()->addWidget(dst_lbl_);
}

void SourceBox::set_enabled(bool on) {
    for (QPushButton* b : buttons_) b->setEnabled(on);
}

// An empty selection becomes nullopt, so a list that is returned holds at least one file; ask_dir
// treats an empty folder the same way.
std::optional<QStringList> ask_files(QWidget* parent, const QString& title, const QString& filter) {
    QStringList files = dialogs().open_files(parent, title, filter);
    if (files.isEmpty()) return std::nullopt;
    return files;
}

std::optional<QString> ask_dir(QWidget* parent, const QString& title) {
    QString dir = dialogs().existing_dir(parent, title);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

} // namespace sorvane
