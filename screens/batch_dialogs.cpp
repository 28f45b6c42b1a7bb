/*
 * Fills the windows of the batch tools' dialogs and turns their buttons into accept or reject. The
 * data comes in through each constructor, title() and build() turn it into texts and widgets, and
 * the buttons do no work on files themselves: they just end the dialog, so the caller acts on the
 * result. The widgets belong to the QDialog passed to build() and go with it. GenreNormDialog
 * alone hands data back: build() keeps its line edits in row order and accepted() copies their
 * texts, so it must run while those edits still exist.
 */
#include "screens/batch_dialogs.h"

#include "core/i18n.h"
#include "screens/kit.h"
#include "shell/style.h"

#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// A read-only, unwrapped text in the log's colours, `lines` lines high.
QPlainTextEdit* log_text(QWidget* parent, const QString& text, int lines, const char* name) {
    // The height is a minimum worked out from the font: with a line spacing of 20 and a frame of
    // 1, 18 lines give 20 * 18 + 2 + 8 = 370 pixels. A layout with a stretch can still make the
    // box taller.
    auto* t = new QPlainTextEdit(parent);
    t->setObjectName(QString::fromLatin1(name));
    t->setReadOnly(true);
    t->setLineWrapMode(QPlainTextEdit::NoWrap);
    t->setFont(mono_font(14 + _FS));
    t->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; }").arg(LOG_BG, LOG_FG));
    t->setPlainText(text);
    // Measured after setFont(), otherwise the height would be that of the default font.
    const QFontMetrics fm(t->font());
    t->setMinimumHeight(fm.lineSpacing() * lines + 2 * t->frameWidth() + 8);
    return t;
}

// The new column becomes the dialog's own layout, so d must not have one yet: Qt refuses a second.
// Spacing is 0, which leaves the gaps to the callers' addSpacing().
QVBoxLayout* margins(QDialog* d, int x, int y) {
    set_bg(d, BG);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(x, y, x, y);
    col->setSpacing(0);
    return col;
}

// The widget inside a layout with these margins (a label's own margins give way to the
// style sheet's padding).
QHBoxLayout* with_margins(QWidget* w, int left, int top, int right, int bottom) {
    // The row has no parent until the caller adds it to another layout, which then owns it; a row
    // that is never added would leak.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(left, top, right, bottom);
    row->addWidget(w);
    return row;
}

// Returns the button it was given, so a button can be created, named and added to a row in one
// expression.
QPushButton* named(QPushButton* b, const char* name) {
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

} // namespace

// ---- rename preview

QString RenamePreviewDialog::title() const {
    return _("rename_preview_title");
}

void RenamePreviewDialog::build(QDialog* d) {
    set_bg(d, BG);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(0, 0, 0, 18);
    col->setSpacing(0);
    const int n = int(pairs_.size());
    auto* head = text_label(d, _("rename_preview_header", {{"n", n}}), 21, true, TEXT);
    head->setObjectName(QStringLiteral("rename_preview_header"));
    col->addLayout(with_margins(head, 20, 16, 20, 16));

    auto* frame = new QFrame(d);
    set_bg(frame, BORDER); // the 1-pixel edge shows around the list
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(1, 1, 1, 1);
    auto* list = new QListWidget(frame);
    list->setObjectName(QStringLiteral("rename_preview_list"));
    // The rows are there to be read, not picked: without focus on the list, the Tab key goes
    // straight to the buttons.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFocusPolicy(Qt::NoFocus);
    list->setFrameShape(QFrame::NoFrame);
    list->setFont(mono_font(15 + _FS));
    // A vertical bar that is always shown takes a known width, which the minimum width below
    // counts on.
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setStyleSheet(QStringLiteral("QListWidget { background: %1; color: %2; }").arg(SURFACE, TEXT));
    list->addItems(rename_preview_rows(pairs_));
    const QFontMetrics fm(list->font());
    // An empty list has no row 0 to measure (the hint would be -1), so the font's line spacing is
    // used instead.
    const int row_h = list->count() ? list->sizeHintForRow(0) : fm.lineSpacing();
    const int text_w = fm.horizontalAdvance(QLatin1Char('0')) * 90;
    // rows wider than the list bring a horizontal scroll bar: it gets its own room, so
    // all the rows stay in sight
    const int bar_h =
        list->sizeHintForColumn(0) > text_w ? list->horizontalScrollBar()->sizeHint().height() : 0;
    // With rows of 20 pixels, 3 pairs that fit the width give 20 * 3 + 4 = 64. With 30 pairs, a
    // too wide row and a bar of 15, it is 20 * 14 + 4 + 15 = 299, and the rest is reached by
    // scrolling.
    list->setFixedHeight(row_h * std::min(n, 14) + 4 + bar_h);
    list->setMinimumWidth(text_w + list->verticalScrollBar()->sizeHint().width());
    fl->addWidget(list);
    auto* fr = new QHBoxLayout();
    fr->setContentsMargins(20, 0, 20, 0);
    fr->addWidget(frame);
    col->addLayout(fr);
    col->addSpacing(14);

    auto* row = new QHBoxLayout();
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);
    row->addWidget(
        named(_btn(
                  d, _("rename_confirm_btn", {{"n", n}}), [d] { d->accept(); }, QStringLiteral("Amber")),
              "rename_confirm_btn"));
    row->addWidget(named(_btn(
                             d, _("btn_cancel"), [d] { d->reject(); }, QStringLiteral("Ghost")),
                         "btn_cancel"));
    row->addStretch(1);
    col->addLayout(row);
    // Has to come last: the size hint covers just what is in the layout by now.
    d->adjustSize();
    d->setFixedHeight(d->sizeHint().height()); // the width may change, not the height
}

// ---- batch-set confirmation

QString BatchSetConfirmDialog::title() const {
    return _("batch_set_dialog_title");
}

// The message shows value_ as batch_set_display() words it, not the raw string.
void BatchSetConfirmDialog::build(QDialog* d) {
    set_bg(d, BG);
    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(0, 0, 0, 18);
    col->setSpacing(0);
    // The window follows the layout's size hint, so it fits texts of different length and needs no
    // resize() at the end.
    col->setSizeConstraint(QLayout::SetFixedSize); // not resizable
    auto* msg = text_label(
        d, _("batch_set_confirm_msg", {{"field", label_}, {"n", n_}, {"val", batch_set_display(value_)}}), 16,
        false, TEXT);
    msg->setObjectName(QStringLiteral("batch_set_confirm_msg"));
    col->addLayout(with_margins(msg, 24, 20, 24, 20));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(10);
    row->addWidget(named(
        _btn(
            d, _("batch_set_confirm_btn", {{"n", n_}}), [d] { d->accept(); }, QStringLiteral("Primary")),
        "batch_set_confirm_btn"));
    row->addWidget(named(_btn(
                             d, _("btn_cancel"), [d] { d->reject(); }, QStringLiteral("Ghost")),
                         "btn_cancel"));
    row->addStretch(1);
    col->addLayout(row);
}

// ---- auto-sort preview

QString AutoSortPreviewDialog::title() const {
    return _("auto_sort_preview_title");
}

// The heading and the execute button are both worded from move_; passing the same flag keeps them
// from contradicting each other.
void AutoSortPreviewDialog::build(QDialog* d) {
    auto* col = margins(d, 20, 16);
    auto* head = text_label(d, auto_sort_preview_header(plan_, move_), 16, true, TEXT);
    head->setObjectName(QStringLiteral("auto_sort_preview_header"));
    col->addWidget(head);
    col->addSpacing(10);
    // The stretch of 1 gives this box the spare height when the window grows; the 18 lines are its
    // lower limit.
    col->addWidget(log_text(d, auto_sort_preview_text(plan_), 18, "auto_sort_preview_text"), 1);
    col->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(
        named(_btn(
                  d, auto_sort_execute_label(move_), [d] { d->accept(); }, QStringLiteral("Primary")),
              "auto_sort_execute"));
    row->addWidget(named(_btn(
                             d, _("btn_cancel"), [d] { d->reject(); }, QStringLiteral("Secondary")),
                         "btn_cancel"));
    row->addStretch(1);
    col->addLayout(row);
    // Just the starting size: the user can still resize this window.
    d->resize(800, 500);
}

// ---- duplicates

QString DupesDialog::title() const {
    return _("dupes_found_title");
}

// There is nothing to decide here, so the single button accepts. Both texts arrive ready to show.
void DupesDialog::build(QDialog* d) {
    auto* col = margins(d, 20, 16);
    auto* head = text_label(d, summary_, 16, true, TEXT);
    head->setObjectName(QStringLiteral("dupes_summary"));
    col->addWidget(head);
    col->addSpacing(10);
    col->addWidget(log_text(d, text_, 20, "dupes_text"), 1);
    col->addSpacing(10);
    // A plain button, not one of the themed styles.
    auto* close = new QPushButton(_("btn_close"), d);
    close->setObjectName(QStringLiteral("btn_close"));
    close->setFlat(true);
    close->setFont(ui_font(15 + _FS));
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; padding: 6px 16px; }")
            .arg(CARD, TEXT));
    // With d as the context object, Qt drops the connection when the dialog is destroyed, so the
    // lambda cannot run on a dead pointer.
    QObject::connect(close, &QPushButton::clicked, d, [d] { d->accept(); });
    auto* row = new QHBoxLayout();
    row->addWidget(close);
    row->addStretch(1);
    col->addLayout(row);
    d->resize(800, 520);
}

// ---- genre proposals

QString GenreNormDialog::title() const {
    return _("genre_norm_title");
}

void GenreNormDialog::build(QDialog* d) {
    auto* col = margins(d, 20, 16);
    auto* head = text_label(d, _("genre_norm_suggestions", {{"n", int(proposals_.size())}}), 16, true, TEXT);
    head->setObjectName(QStringLiteral("genre_norm_suggestions"));
    col->addWidget(head);
    col->addSpacing(10);
    auto* scroll = new QScrollArea(d);
    scroll->setObjectName(QStringLiteral("genre_rows"));
    // Lets the inner widget follow the width of the view, which matters as the horizontal bar is
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll);
    set_bg(inner, BG);
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    // Edits from an earlier build() belong to another window; left in the list, they would also
    // shift the match between entries_[i] and proposals_[i].
    entries_.clear();
    for (int i = 0; i < proposals_.size(); ++i) {
        const GenreProposal& p = proposals_[i];
        auto* r = new QHBoxLayout();
        r->setSpacing(0);
        auto* present = text_label(inner, genre_proposal_label(p), 15, false, MUTED);
        // The same width of 28 digits in each row puts the arrows and edits below each other, as
        // in a table.
        present->setFixedWidth(QFontMetrics(present->font()).horizontalAdvance(QLatin1Char('0')) * 28);
        r->addWidget(present);
        r->addSpacing(6);
        auto* arrow = text_label(inner, QStringLiteral("→"), 15, false, TEXT);
        arrow->setAlignment(Qt::AlignCenter);
        r->addWidget(arrow);
        r->addSpacing(6);
        auto* e = new QLineEdit(p.suggestion, inner);
        e->setObjectName(QStringLiteral("genre_entry_%1").arg(i));
        e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance(QLatin1Char('0')) * 28 + 12);
        r->addWidget(e);
        r->addStretch(1);
        rows->addLayout(r);
        // Added once per proposal without skipping, so the index here is the index in proposals_;
        // accepted() relies on it.
        entries_ << e;
    }
    // Takes the height left over, so a few rows stay together at the top.
    rows->addStretch(1);
    // Set after the inner layout exists, as QScrollArea requires; the scroll area then owns the
    // widget.
    scroll->setWidget(inner);
    col->addWidget(scroll, 1);
    col->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addWidget(named(_sbtn(
                             d, _("btn_apply"), [d] { d->accept(); }, QStringLiteral("Primary")),
                         "btn_apply"));
    row->addWidget(named(_sbtn(
                             d, _("btn_cancel"), [d] { d->reject(); }, QStringLiteral("Secondary")),
                         "btn_cancel"));
    row->addStretch(1);
    col->addLayout(row);
    d->resize(700, 500);
}

// Pairs each proposal with its edit by index. The text is taken as it stands: an untouched
// suggestion comes back unchanged, and a cleared entry gives an empty string, not a missing row.
// The double bound yields no rows if build() has not filled entries_, and clearing first keeps a
// second acceptance from adding to the old result.
void GenreNormDialog::accepted() {
    rows_.clear();
    for (int i = 0; i < proposals_.size() && i < entries_.size(); ++i)
        rows_.append({proposals_[i].present, entries_[i]->text()});
}

} // namespace sorvane
