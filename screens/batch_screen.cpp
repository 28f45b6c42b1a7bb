/*
 * Builds the board's cards once and afterwards keeps two things current: where the content sits in
 * its clipping frame, and which buttons can be pressed. The frame must exist before the cards,
 * because they are created inside it. Wheel turns, scroll bar moves, resizes and layout requests
 * all end in _batch_place, which limits the shared offset_ and moves the content. Changes of the
 * loaded files go through _batch_files_changed, while running operations go through _batch_hold
 * and _batch_release. Both paths consult held_, so a button in use by one operation is not enabled
 * by the other path.
 */
#include "screens/batch_screen.h"

#include "core/i18n.h"
#include "core/library/loaded_files.h"
#include "screens/kit.h"
#include "shell/app.h"
#include "shell/style.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace sorvane {

// Sees the events the board reacts to: the wheel anywhere in the application, and size
// changes of the clipping frame and of its content.
class BatchScreen::Filter : public QObject {
public:
    explicit Filter(BatchScreen& s) : s_(s) {}
    // Returns false for each event, so the receivers still get them: the filter watches and takes
    // nothing away.
    bool eventFilter(QObject* obj, QEvent* ev) override {
        s_.on_event(obj, ev);
        return false;
    }

private:
    BatchScreen& s_;
};

// The connections are made before any widget exists, so the slots can run on an unbuilt board.
// That is why _batch_files_changed and _batch_update_undo test their buttons for null.
BatchScreen::BatchScreen(App& app) : Screen(app) {
    _batch_status_var.set(_("batch_status_no_files"));
    _id3_batch_set_field_var.set(_BATCH_FIELDS().front().label);
    // Must be loaded before the analysis card is built, since the drop-down's first selection is
    // looked up from it.
    bpm_range_ = load_bpm_range();
    LoadedFiles* model = &app.files();
    // renames of the earlier list cannot be undone against a newly loaded one
    QObject::connect(model, &LoadedFiles::loading, &ctx_, [this] { _batch_clear_rename_undo(); });
    // These two signals refresh the status and the buttons but leave the rename history alone;
    // only loading empties it.
    QObject::connect(model, &LoadedFiles::replaced, &ctx_, [this] { _batch_files_changed(); });
    QObject::connect(model, &LoadedFiles::files_moved, &ctx_, [this] { _batch_files_changed(); });
}

// The filter has no parent and holds a reference to this screen, so it must be deleted here, or it
// would call into a destroyed object. If the board was never built the pointer is null and the
// delete does nothing.
BatchScreen::~BatchScreen() {
    delete filter_; // a deleted filter leaves the application's list by itself
}

namespace {

constexpr int SECTION_ABOVE = 22;
constexpr int LEFT_SIDE_SPACE = 16;
// A preferred width, not a fixed one: the spacer made with it can shrink to 0, so it does not
// count in the minimum width that _batch_place measures for two columns.
constexpr int RIGHT_SIDE_SPACE = 202;
constexpr int SEPARATOR_ABOVE = 18;
constexpr int ROW_GAP = 8; // between the buttons of a row, and between rows of a card

enum class Col { Left, Right, Both };

// An entry `chars` characters wide.
QLineEdit* entry(QWidget* parent, TextVar& var, int chars, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    e->setFont(ui_font(15 + _FS));
    // Needs the font set first, because the metrics come from the entry itself. With a '0' 9
    // pixels wide, 42 characters give 42 * 9 + 16 = 394 pixels.
    e->setFixedWidth(QFontMetrics(e->font()).horizontalAdvance(QLatin1Char('0')) * chars + 16);
    bind(var, e);
    return e;
}

// Returns the button it was given, so it can wrap the call that creates it. The fixed size policy
// keeps the button at its size hint when its row has room to spare.
QPushButton* named(QPushButton* b, const char* name) {
    b->setObjectName(QLatin1String(name));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// A left-aligned row of widgets, ROW_GAP apart, wrapping where the column ends.
QLayout* button_row(const QList<QWidget*>& widgets) {
    auto* r = new FlowLayout(ROW_GAP, ROW_GAP);
    for (QWidget* w : widgets) r->addWidget(w);
    return r;
}

// The board: sections in a grid of two equal columns.
class Board {
public:
    // The grid becomes the content widget's own layout, which board_columns relies on when it
    // casts that layout back. The Board object may go out of scope after building, since the
    // content widget owns everything it made.
    explicit Board(QWidget* content) : content_(content) {
        grid_ = new QGridLayout(content);
        grid_->setContentsMargins(32, 0, 32, 28);
        grid_->setHorizontalSpacing(0);
        grid_->setVerticalSpacing(0);
        grid_->setColumnStretch(0, 1);
        grid_->setColumnStretch(1, 1);
    }

    // A section at grid row `row`; returns the body layout for its controls.
    QVBoxLayout* section(int row, Col col, const QString& title, const QString& hint = QString(),
                         QLabel** hint_out = nullptr) {
        auto* sec = new QWidget(content_);
        set_bg(sec, BG);
        // For a right-hand card the spacer has to stay the first item of this layout:
        // board_columns looks for it with itemAt(0) when it changes between one and two columns.
        auto* outer = new QHBoxLayout(sec);
        outer->setSpacing(0);
        outer->setContentsMargins(0, SECTION_ABOVE, col == Col::Left ? LEFT_SIDE_SPACE : 0, 0);
        // The right column's space on its left gives way when the board is narrower than
        // the cards need, so that no button is cut.
        if (col == Col::Right)
            outer->addSpacerItem(
                new QSpacerItem(RIGHT_SIDE_SPACE, 0, QSizePolicy::Preferred, QSizePolicy::Minimum));
        auto* sl = new QVBoxLayout();
        sl->setSpacing(0);
        outer->addLayout(sl);
        auto* head = new QHBoxLayout();
        head->setSpacing(12);
        auto* bar = new QWidget(sec);
        bar->setFixedWidth(4);
        set_bg(bar, ACCENT);
        head->addWidget(bar);
        head->addWidget(text_label(sec, title, 17, true, TEXT));
        head->addStretch(1);
        sl->addLayout(head);
        // Tests for null, not for empty: leaving the argument out makes no label, while an empty
        // text that is not null still makes one. Without a label hint_out is not written and the
        // caller's pointer keeps its value.
        if (!hint.isNull()) {
            sl->addSpacing(3);
            QLabel* h = text_label(sec, hint, 13, false, MUTED);
            sl->addWidget(h);
            if (hint_out) *hint_out = h;
        }
        sl->addSpacing(10);
        auto* body = new QVBoxLayout();
        body->setSpacing(0);
        sl->addLayout(body);
        // Two cards in one grid row get the same height; the stretch takes the surplus, so the
        // shorter card's controls stay at the top.
        sl->addStretch(1);
        // Left becomes 0, Right 1 and Both 2. The 2 is not a grid column but the mark by which
        // place and board_columns recognise a cell spanning both.
        place(sec, row, col == Col::Both ? 2 : col == Col::Left ? 0 : 1);
        return body;
    }

    // The space above the line is a margin inside the holder, so it moves with the line when the
    // board is laid out again.
    void separator(int row) {
        auto* holder = new QWidget(content_);
        set_bg(holder, BG);
        auto* hl = new QVBoxLayout(holder);
        hl->setContentsMargins(0, SEPARATOR_ABOVE, 0, 0);
        hl->addWidget(hline(holder));
        place(holder, row, 2);
    }

    QWidget* parent() const { return content_; }

private:
    // The cell is kept on the widget, so the board can be laid out again in one column.
    void place(QWidget* w, int row, int col) {
        w->setProperty("board_row", row);
        w->setProperty("board_col", col);
        if (col == 2)
            grid_->addWidget(w, row, 0, 1, 2);
        else
            grid_->addWidget(w, row, col);
    }

    QWidget* content_;
    QGridLayout* grid_;
};

// Lays the board's cards out in their two columns, or one below the other in reading
// order when the board is narrower than the two columns need.
void board_columns(QWidget* content, bool two) {
    // The property is unset before the first call, so that call always does the layout. Later
    // calls stop here unless the mode changes. Without this, each placing would alter the grid,
    // cause a layout request and so schedule the next placing without end.
    const QVariant now = content->property("board_two");
    if (now.isValid() && now.toBool() == two) return;
    content->setProperty("board_two", two);
    auto* grid = static_cast<QGridLayout*>(content->layout());
    QList<QWidget*> cells;
    // The content's children include its layout object too; only widgets that Board::place gave a
    // cell are collected.
    for (QObject* o : content->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && w->property("board_row").isValid()) cells << w;
    // Orders by row, then by column, which is the reading order. Cells (0,0), (0,1), (1,2) and
    // (2,2) go to grid rows 0, 1, 2 and 3 in one column, so a right-hand card lands directly below
    // its left-hand neighbour.
    std::stable_sort(cells.begin(), cells.end(), [](QWidget* a, QWidget* b) {
        const int ra = a->property("board_row").toInt(), rb = b->property("board_row").toInt();
        return ra != rb ? ra < rb : a->property("board_col").toInt() < b->property("board_col").toInt();
    });
    // All cells are taken out before the first is put back, so no card is added to a place that
    // another still occupies. The widgets remain children of the content meanwhile.
    for (QWidget* w : cells) grid->removeWidget(w);
    int next = 0;
    for (QWidget* w : cells) {
        const int row = w->property("board_row").toInt(), col = w->property("board_col").toInt();
        // a right-hand card keeps its space on the left only beside a left-hand card
        if (QLayout* outer = w->layout(); col == 1 && outer && outer->count() > 0) {
            if (QSpacerItem* space = outer->itemAt(0)->spacerItem()) {
                space->changeSize(two ? RIGHT_SIDE_SPACE : 0, 0, QSizePolicy::Preferred,
                                  QSizePolicy::Minimum);
                // A layout keeps its computed sizes, so changing a spacer that is already in it
                // has no effect until the layout is invalidated.
                outer->invalidate();
            }
        }
        // Spans both grid columns even in the one-column mode, because the second column keeps its
        // stretch factor and would otherwise take width from the cards.
        if (!two)
            grid->addWidget(w, next++, 0, 1, 2);
        else if (col == 2)
            grid->addWidget(w, row, 0, 1, 2);
        else
            grid->addWidget(w, row, col);
    }
}

} // namespace

// Cards use the even grid rows and separators the odd ones. A new card needs a row number that
// fits this order, since the one-column layout is sorted by it.
void BatchScreen::_build_batch_tab(QWidget* parent) {
    // Has to come first: the board and the small buttons are created as children of _batch_cw,
    // which this call makes.
    _build_batch_frame(parent);
    Board board(_batch_cw);
    const QString sm = QStringLiteral("Secondary");
    auto small = [this](const char* key, void (BatchScreen::*op)(), const char* name, const QString& style) {
        return _batch_small_btn(key, op, name, style);
    };

    // row 0: online tagging | analysis
    _build_online_card(board.section(0, Col::Left, _("batch_card_online_tag")));
    _build_analyse_card(board.section(0, Col::Right, _("batch_card_analyse"), _("batch_analyse_hint")));
    board.separator(1);

    // row 2: batch rename
    _build_rename_card(board.section(2, Col::Both, _("batch_card_rename"),
                                     format_named(_("batch_rename_tokens"), {}), &_batch_rename_tokens_lbl));
    board.separator(3);

    // row 4: batch set field | auto-sort
    _build_set_field_card(board.section(4, Col::Left, _("batch_card_set_field")));
    _build_auto_sort_card(board.section(4, Col::Right, _("batch_card_auto_sort")));
    board.separator(5);

    // row 6: CSV and the DJ-software exports, always enabled
    _build_exports_card(board.section(6, Col::Both, _("batch_card_csv")));
    board.separator(7);

    // row 8: harmonic mix | duplicates
    QVBoxLayout* b = board.section(8, Col::Left, _("batch_card_harmonic"));
    _id3_camelot_btn = small("btn_camelot_wheel", &BatchScreen::_id3_camelot_wheel, "batch_camelot_btn", sm);
    _id3_harmonic_sort_btn =
        small("btn_harmonic_sort", &BatchScreen::_id3_harmonic_sort, "batch_harmonic_sort_btn", sm);
    b->addLayout(button_row({_id3_camelot_btn, _id3_harmonic_sort_btn}));

    b = board.section(8, Col::Right, _("batch_card_dupes"), _("batch_dupes_hint"));
    _id3_dupes_btn = small("btn_find_dupes", &BatchScreen::_id3_find_dupes, "batch_dupes_btn", sm);
    b->addLayout(button_row({_id3_dupes_btn}));
    board.separator(9);

    // Installed on the application rather than on the board, because on_event counts the wheel at
    // the window, which the board's own widgets are not.
    filter_ = new Filter(*this);
    qApp->installEventFilter(filter_);
    // _batch_place does nothing while another screen is current, so resizes and layout changes
    // from that time are caught up with here, when the screen is shown.
    _batch_refresh = [this] { _batch_place(); };
    // These two calls give the new buttons their first state; any signal from the loaded files
    // before this point found no buttons to set.
    _batch_files_changed();
    _batch_update_undo();
}

void BatchScreen::_build_batch_frame(QWidget* parent) {
    // The parent must already have a box layout: the rows are added to it, and it is cast to
    // QBoxLayout further down.
    QLayout* root = parent->layout();

    // status bar and its line
    auto* status = new QWidget(parent);
    set_bg(status, SURFACE);
    auto* stl = new QHBoxLayout(status);
    stl->setContentsMargins(28, 10, 28, 10);
    _batch_status_lbl = text_label(status, QString(), 16, false, MUTED);
    _batch_status_lbl->setObjectName(QStringLiteral("batch_status"));
    bind(_batch_status_var, _batch_status_lbl);
    stl->addWidget(_batch_status_lbl, 1);
    root->addWidget(status);
    root->addWidget(hline(parent));

    // the clipping frame and the content it moves
    _batch_canvas = new QWidget(parent);
    _batch_canvas->setObjectName(QStringLiteral("batch_canvas"));
    set_bg(_batch_canvas, BG);
    _batch_canvas->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The content is a plain child of this frame and not in a layout, so its size does not hold
    // the window open; this minimum allows the frame to become much smaller than the board.
    _batch_canvas->setMinimumSize(1, 1);
    auto* canvas_row = new QHBoxLayout();
    canvas_row->setContentsMargins(0, 0, 0, 0);
    canvas_row->setSpacing(0);
    canvas_row->addWidget(_batch_canvas, 1);
    // shows that the board goes on below and moves it like the wheel does
    auto* bar = new QScrollBar(Qt::Vertical, parent);
    // _batch_place finds the bar by this name, so the two must change together.
    bar->setObjectName(QStringLiteral("batch_scroll"));
    bar->hide();
    QObject::connect(bar, &QScrollBar::valueChanged, bar, [this](int v) {
        // While placing_ is set, the change comes from _batch_place adjusting the range and value
        // itself. Acting on it would overwrite offset_ in the middle of a placing.
        if (placing_ || v == offset_) return;
        offset_ = v;
        _batch_place();
    });
    canvas_row->addWidget(bar);
    static_cast<QBoxLayout*>(root)->addLayout(canvas_row, 1);
    // Has no layout around it, so nothing but _batch_place gives it a position and size.
    _batch_cw = new QWidget(_batch_canvas);
    _batch_cw->setObjectName(QStringLiteral("batch_content"));
    set_bg(_batch_cw, BG);
}

// The button starts as a child of _batch_cw; Qt moves it into its card when the row layout holding
// it is added to the card's layout.
QPushButton* BatchScreen::_batch_small_btn(const char* key, void (BatchScreen::*op)(), const char* name,
                                           const QString& style) {
    return named(_sbtn(
                     _batch_cw, _(QLatin1String(key)), [this, op] { (this->*op)(); }, style, false),
                 name);
}

void BatchScreen::_build_online_card(QVBoxLayout* b) {
    const QString sm = QStringLiteral("Secondary");
    _id3_tag_all_btn =
        _batch_small_btn("btn_tag_all", &BatchScreen::_id3_tag_all, "batch_tag_all_btn", "Primary");
    _id3_cover_all_btn =
        _batch_small_btn("btn_cover_all", &BatchScreen::_id3_cover_all, "batch_cover_all_btn", sm);
    b->addLayout(button_row({_id3_tag_all_btn, _id3_cover_all_btn}));
}

void BatchScreen::_build_analyse_card(QVBoxLayout* b) {
    QWidget* p = _batch_cw;
    const QString sm = QStringLiteral("Secondary");
    _id3_analyse_all_btn =
        _batch_small_btn("btn_analyse_all", &BatchScreen::_id3_analyse_all, "batch_analyse_all_btn", sm);
    _id3_rg_btn = _batch_small_btn("btn_replaygain", &BatchScreen::_id3_calc_replaygain, "batch_rg_btn", sm);
    _id3_lufs_compare_btn = _batch_small_btn("btn_platform_compare", &BatchScreen::_id3_lufs_compare,
                                             "batch_lufs_compare_btn", sm);
    b->addLayout(button_row({_id3_analyse_all_btn, _id3_rg_btn, _id3_lufs_compare_btn}));
    b->addSpacing(ROW_GAP);
    {
        auto* r = new FlowLayout(8, ROW_GAP);
        r->addWidget(text_label(p, _("batch_bpm_range_label"), 15, false, MUTED));
        bpm_range_box_ = new QComboBox(p);
        bpm_range_box_->setObjectName(QStringLiteral("batch_bpm_range_box"));
        bpm_range_box_->setFont(ui_font(15 + _FS));
        // Entries are added in the order of BPM_RANGES, so an entry's index is also its index in
        // the table; the lookup and the handler below both depend on this. A range from 80 to 160
        // would be shown as 80–160.
        for (const BpmRange range : BPM_RANGES)
            bpm_range_box_->addItem(range.on() ? QStringLiteral("%1\u2013%2").arg(range.lo).arg(range.hi)
                                               : _("batch_bpm_range_off"));
        // Selected before the handler is connected, so showing the stored range does not save it
        // again.
        bpm_range_box_->setCurrentIndex(
            int(std::find(BPM_RANGES.begin(), BPM_RANGES.end(), bpm_range_) - BPM_RANGES.begin()));
        QObject::connect(bpm_range_box_, &QComboBox::currentIndexChanged, bpm_range_box_, [this](int i) {
            // The drop-down reports -1 when nothing is selected; such an index must not reach the
            // table.
            if (i < 0 || i >= int(BPM_RANGES.size())) return;
            bpm_range_ = BPM_RANGES[size_t(i)];
            save_bpm_range(bpm_range_);
        });
        r->addWidget(bpm_range_box_);
        b->addLayout(r);
    }
}

void BatchScreen::_build_rename_card(QVBoxLayout* b) {
    QWidget* p = _batch_cw;
    const QString sm = QStringLiteral("Secondary");
    // This label was made by Board::section as the card's hint and handed over through hint_out.
    // That happens before this method runs, because the section is built as its argument.
    _batch_rename_tokens_lbl->setObjectName(QStringLiteral("batch_rename_tokens"));
    {
        auto* r = new FlowLayout(8, ROW_GAP); // wraps in a narrow window
        r->addWidget(text_label(p, _("batch_rename_schema_label"), 15, false, MUTED));
        _batch_rename_entry = entry(p, _id3_rename_schema_var, 42, "batch_rename_entry");
        r->addWidget(_batch_rename_entry);
        _id3_rename_btn =
            _batch_small_btn("btn_rename", &BatchScreen::_id3_batch_rename, "batch_rename_btn", sm);
        r->addWidget(_id3_rename_btn);
        _id3_rename_undo_btn = _batch_small_btn("btn_rename_undo", &BatchScreen::_id3_batch_rename_undo,
                                                "batch_rename_undo_btn", QStringLiteral("Ghost"));
        r->addWidget(_id3_rename_undo_btn);
        b->addLayout(r);
    }
}

void BatchScreen::_build_set_field_card(QVBoxLayout* b) {
    QWidget* p = _batch_cw;
    const QString sm = QStringLiteral("Secondary");
    auto* r = new FlowLayout(8, ROW_GAP); // wraps in a narrow window
    _batch_set_field_box = new QComboBox(p);
    _batch_set_field_box->setObjectName(QStringLiteral("batch_set_field_box"));
    _batch_set_field_box->setFont(ui_font(15 + _FS));
    for (const BatchFieldDef& f : _BATCH_FIELDS()) _batch_set_field_box->addItem(f.label);
    // Together with the size policy on the next line this bases the width on 14 characters instead
    // of the longest label, so a long field name does not widen the card.
    _batch_set_field_box->setMinimumContentsLength(14);
    _batch_set_field_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Bound after the entries are added, so the label the constructor chose has an entry to match.
    bind(_id3_batch_set_field_var, _batch_set_field_box);
    r->addWidget(_batch_set_field_box);
    _batch_set_value_entry = entry(p, _id3_batch_set_value_var, 18, "batch_set_value_entry");
    r->addWidget(_batch_set_value_entry);
    _id3_batch_set_btn =
        _batch_small_btn("btn_set_for_all", &BatchScreen::_id3_batch_set, "batch_set_btn", sm);
    r->addWidget(_id3_batch_set_btn);
    b->addLayout(r);
    b->addSpacing(ROW_GAP);
    auto* r2 = new QHBoxLayout();
    r2->setSpacing(10);
    _id3_genre_norm_btn = _batch_small_btn("btn_genre_normalize", &BatchScreen::_id3_genre_normalize,
                                           "batch_genre_norm_btn", sm);
    // Keeps the button at the top of the row if the hint beside it is taller.
    r2->addWidget(_id3_genre_norm_btn, 0, Qt::AlignTop);
    r2->addWidget(text_label(p, _("batch_genre_hint"), 13, false, MUTED));
    r2->addStretch(1);
    b->addLayout(r2);
}

void BatchScreen::_build_auto_sort_card(QVBoxLayout* b) {
    QWidget* p = _batch_cw;
    const QString sm = QStringLiteral("Secondary");
    auto* r = new QHBoxLayout();
    r->setSpacing(0);
    r->addWidget(text_label(p, _("batch_rename_schema_label"), 15, false, MUTED), 0, Qt::AlignVCenter);
    r->addSpacing(8);
    _batch_sort_entry = entry(p, _id3_sort_schema_var, 22, "batch_sort_entry");
    r->addWidget(_batch_sort_entry);
    r->addStretch(1);
    b->addLayout(r);
    b->addSpacing(4);
    _batch_sort_tokens_lbl = text_label(p, format_named(_("auto_sort_tokens"), {}), 13, false, MUTED);
    _batch_sort_tokens_lbl->setObjectName(QStringLiteral("batch_sort_tokens"));
    b->addWidget(_batch_sort_tokens_lbl);
    b->addSpacing(ROW_GAP);
    auto* r3 = new FlowLayout(12, ROW_GAP); // wraps the button below the radios when narrow
    _batch_move_radio = new QRadioButton(_("auto_sort_move"), p);
    _batch_move_radio->setObjectName(QStringLiteral("batch_move_radio"));
    _batch_copy_radio = new QRadioButton(_("auto_sort_copy"), p);
    _batch_copy_radio->setObjectName(QStringLiteral("batch_copy_radio"));
    const QString mode = _id3_sort_move_var.get();
    // The radios take their state from the setting before the handlers are connected, so this does
    // not write the setting back.
    _batch_move_radio->setChecked(mode == QLatin1String("move"));
    _batch_copy_radio->setChecked(mode == QLatin1String("copy"));
    // Switching modes fires toggled on both radios, once with false and once with true; only the
    // one that turns on writes, so each switch sets the mode once.
    QObject::connect(_batch_move_radio, &QRadioButton::toggled, _batch_move_radio, [this](bool on) {
        if (on) _id3_sort_move_var.set(QStringLiteral("move"));
    });
    QObject::connect(_batch_copy_radio, &QRadioButton::toggled, _batch_copy_radio, [this](bool on) {
        if (on) _id3_sort_move_var.set(QStringLiteral("copy"));
    });
    // The way back, for a mode set from code. setChecked on a radio that is already on emits
    // nothing, which stops the two directions from calling each other endlessly. A text other than
    // these two leaves both radios as they are.
    _id3_sort_move_var.on_change([this](const QString& v) {
        if (v == QLatin1String("move")) _batch_move_radio->setChecked(true);
        if (v == QLatin1String("copy")) _batch_copy_radio->setChecked(true);
    });
    r3->addWidget(_batch_move_radio);
    r3->addWidget(_batch_copy_radio);
    _id3_auto_sort_btn =
        _batch_small_btn("btn_auto_sort", &BatchScreen::_id3_auto_sort, "batch_auto_sort_btn", sm);
    r3->addWidget(_id3_auto_sort_btn);
    r3->set_gap_before(_id3_auto_sort_btn, 16);
    b->addLayout(r3);
}

void BatchScreen::_build_exports_card(QVBoxLayout* b) {
    QWidget* p = _batch_cw;
    const QString md = QStringLiteral("MdSecondary");
    auto medium = [&](const QString& key, std::function<void()> op, const QString& name) {
        // The Latin-1 copy of the name lives until the end of this statement, long enough for
        // named to store it as the object name.
        return named(_btn(p, _(key), std::move(op), md), name.toLatin1().constData());
    };
    // one button per export format; its object name follows its text's key
    // ("btn_rekordbox" gives "batch_rekordbox_btn"); the import sits beside the CSV export
    _batch_export_row.clear();
    _batch_format_btns.clear();
    for (const ExportFormat* f : export_formats_on_board()) {
        const QString key = QLatin1String(f->button_key);
        const ExportKind kind = f->kind;
        // mid(4) cuts the four characters of "btn_", so a format's button key must begin with them
        // for the object name to come out right. The handler captures the kind by value and does
        // not depend on the loop variable.
        QPushButton* btn = medium(
            key, [this, kind] { _batch_export(kind); },
            QStringLiteral("batch_") + key.mid(4) + QStringLiteral("_btn"));
        _batch_format_btns[kind] = btn;
        _batch_export_row << btn;
        if (kind == ExportKind::Csv) {
            _id3_csv_import_btn = medium(
                QStringLiteral("btn_csv_import"), [this] { _id3_csv_import(); },
                QStringLiteral("batch_csv_import_btn"));
            _batch_export_row << _id3_csv_import_btn;
        }
    }
    // operator[] adds a null entry for a format the board does not offer. The named member is then
    // null, and export_button returns null for that format instead of throwing.
    _id3_csv_export_btn = _batch_format_btns[ExportKind::Csv];
    _id3_rekordbox_btn = _batch_format_btns[ExportKind::Rekordbox];
    _id3_traktor_btn = _batch_format_btns[ExportKind::Traktor];
    _id3_serato_btn = _batch_format_btns[ExportKind::Serato];
    QList<QWidget*> row;
    // Copied one by one because a list of QPushButton pointers does not convert to a list of
    // QWidget pointers.
    for (QPushButton* btn : _batch_export_row) row << btn;
    b->addLayout(button_row(row));
}

// This list decides which buttons depend on loaded files, for both the refresh and the release. A
// new button of that kind must be added here, or it stays enabled with no files. Before the board
// is built the entries are null.
QList<QPushButton*> BatchScreen::_batch_buttons() const {
    return {_id3_tag_all_btn,      _id3_cover_all_btn, _id3_analyse_all_btn,   _id3_rg_btn,
            _id3_lufs_compare_btn, _id3_rename_btn,    _id3_batch_set_btn,     _id3_genre_norm_btn,
            _id3_auto_sort_btn,    _id3_camelot_btn,   _id3_harmonic_sort_btn, _id3_dupes_btn};
}

QList<QPushButton*> BatchScreen::_batch_export_buttons() const {
    return _batch_export_row;
}

void BatchScreen::_batch_files_changed() {
    const qsizetype n = app().loaded_files().size();
    // Operations report on this same line, so a refresh replaces the last message with the file
    // count.
    _batch_status_var.set(n > 0 ? _("batch_status_ready", {{"n", int(n)}}) : _("batch_status_no_files"));
    // Held buttons are skipped here and get their state from _batch_release, which looks at the
    // loaded files again at that time.
    for (QPushButton* b : _batch_buttons())
        if (b && !_batch_is_held(b)) b->setEnabled(n > 0);
}

// A second hold under the same name adds to the first one's list, and a single release then frees
// them all. Null buttons are left out.
void BatchScreen::_batch_hold(const QString& operation, const QList<QPushButton*>& buttons) {
    QList<QPushButton*>& mine = held_[operation];
    for (QPushButton* b : buttons)
        if (b) {
            mine << b;
            b->setEnabled(false);
        }
}

void BatchScreen::_batch_release(const QString& operation) {
    const auto it = held_.find(operation);
    // An unknown name is ignored, so releasing an operation twice does no harm.
    if (it == held_.end()) return;
    // The list is copied and its entry erased before the loop; otherwise _batch_is_held would find
    // this operation's own hold and no button would come back. If two operations hold the rename
    // button, the first release leaves it disabled and the second decides its state.
    const QList<QPushButton*> mine = it->second;
    held_.erase(it);
    const bool loaded = !app().loaded_files().isEmpty();
    const QList<QPushButton*> batch = _batch_buttons();
    for (QPushButton* b : mine) {
        if (_batch_is_held(b)) continue;
        // Buttons outside _batch_buttons, such as the exports, come back enabled whether or not
        // files are loaded.
        b->setEnabled(batch.contains(b) ? loaded : true);
    }
}

bool BatchScreen::_batch_is_held(const QPushButton* button) const {
    for (const auto& [op, buttons] : held_)
        if (buttons.contains(button)) return true;
    return false;
}

void BatchScreen::_batch_clear_rename_undo() {
    _id3_rename_undo_stack.clear();
    _batch_update_undo();
}

void BatchScreen::_batch_update_undo() {
    // The history does not notify anyone, so code that changes it has to call this for the button
    // to follow.
    if (_id3_rename_undo_btn) _id3_rename_undo_btn->setEnabled(!_id3_rename_undo_stack.isEmpty());
}

void BatchScreen::_batch_report(const QString& text) {
    app()._report(text);
}

bool BatchScreen::is_current() const {
    return app().current_screen() == this;
}

void BatchScreen::_batch_place() {
    // Setting geometry and scroll bar values below can raise events that lead back here; placing_
    // ends such a nested call at once.
    if (!_batch_canvas || !_batch_cw || !is_current() || placing_) return;
    if (_batch_canvas->width() <= 1) {
        // not laid out yet: once more when the UI thread is idle
        if (!retry_pending_) {
            // Allows one waiting retry however many calls arrive. The timer belongs to the canvas,
            // so it does not fire after the canvas is gone.
            retry_pending_ = true;
            QTimer::singleShot(0, _batch_canvas, [this] {
                retry_pending_ = false;
                _batch_place();
            });
        }
        return;
    }
    // Every return must stay above this line: leaving before the flag is cleared at the end would
    // block all later placing and the scroll bar.
    placing_ = true;
    // two columns while they fit, else one; the width two columns need is measured once
    if (!_batch_cw->property("board_two_min").isValid()) {
        // The cards must be in two columns for the measurement to mean anything, whatever mode
        // follows. If it gives 900, a frame 1000 wide keeps two columns and one 800 wide gets a
        // single column.
        board_columns(_batch_cw, true);
        _batch_cw->setProperty("board_two_min", _batch_cw->minimumSizeHint().width());
    }
    board_columns(_batch_cw, _batch_canvas->width() >= _batch_cw->property("board_two_min").toInt());
    // as wide as the clipping frame, but never narrower than the cards need
    const int w = std::max(_batch_canvas->width(), _batch_cw->minimumSizeHint().width());
    // Rows that wrap make the height depend on the width. heightForWidth gives -1 when the layout
    // has no such dependence, and the size hint then decides.
    auto content_height = [this, w] {
        const int h = _batch_cw->heightForWidth(w);
        return std::max(h >= 0 ? h : 0, _batch_cw->sizeHint().height());
    };
    _batch_cw->setGeometry(0, -offset_, w, content_height());
    if (_batch_cw->layout()) _batch_cw->layout()->activate();
    // Measured again after the layout has been activated at the new width, since wrapping may have
    // changed the height.
    const int h = content_height();
    // With content 1500 high in a frame of 600 this is 900, so an offset of 960 becomes 900 and
    // one of -20 becomes 0. Content that fits gives 0, which also hides the bar.
    const int most = std::max(0, h - _batch_canvas->height());
    offset_ = std::clamp(offset_, 0, most);
    _batch_cw->setGeometry(0, -offset_, w, h);
    if (auto* bar = _batch_canvas->parentWidget()->findChild<QScrollBar*>(QStringLiteral("batch_scroll"))) {
        // The range goes before the value, because the bar limits any value to the range it has at
        // that moment.
        bar->setRange(0, most);
        bar->setPageStep(_batch_canvas->height());
        bar->setSingleStep(WHEEL_STEP);
        bar->setValue(offset_);
        bar->setVisible(most > 0);
    }
    placing_ = false;
}

void BatchScreen::_batch_on_wheel(int delta) {
    if (!is_current()) return;
    // Deltas below a notch (high-resolution wheels, touchpads) add up until they make one,
    // the same way in both directions; a turn of direction drops the remainder.
    if ((wheel_rest_ > 0 && delta < 0) || (wheel_rest_ < 0 && delta > 0)) wheel_rest_ = 0;
    // Three deltas of 50 add up to 150: the third makes one notch, moves the content by WHEEL_STEP
    // and leaves 30. A following -40 drops those 30 and starts again at -40.
    wheel_rest_ += delta;
    const int notches = wheel_rest_ / 120; // towards zero
    wheel_rest_ -= notches * 120;
    if (notches == 0) return;
    // A positive delta moves towards the top of the board. The result may fall outside the valid
    // range here; _batch_place limits it.
    offset_ -= notches * WHEEL_STEP;
    _batch_place();
}

bool BatchScreen::on_event(QObject* obj, QEvent* ev) {
    switch (ev->type()) {
    // isWindowType is true for a QWindow, not for a top-level QWidget, so it cannot be replaced by
    // a widget's isWindow test.
    case QEvent::Wheel:
        // Each wheel event reaches its top-level window once (its widgets may see it
        // several times while it propagates), so the window counts it.
        if (obj->isWindowType()) _batch_on_wheel(static_cast<QWheelEvent*>(ev)->angleDelta().y());
        break;
    case QEvent::Resize:
    case QEvent::Show:
        if (obj == _batch_canvas) _batch_place();
        break;
    case QEvent::LayoutRequest:
        // The filter sees the request before the content has handled it, so its sizes are still
        // the old ones; the zero timer places the board afterwards.
        if (obj == _batch_cw) QTimer::singleShot(0, _batch_cw, [this] { _batch_place(); });
        break;
    default:
        break;
    }
    return false;
}

} // namespace sorvane
