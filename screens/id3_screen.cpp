/*
 * Builds the tag editor tab and carries one audio file at a time through it: read into editor
 * variables, edited, reviewed, written back. Signals from the loaded-files model drive the
 * opening, clearing, following and rereading of that file. Slow work, meaning cover decoding and
 * tempo and key analysis, runs on other threads and returns through the window's poster. A cover
 * serial and an open-file generation tell a late result from a current one. Button states pass
 * through one helper, so that other operations can hold buttons while the editor changes its own
 * mind about them.
 */
#include "screens/id3_screen.h"

#include "core/i18n.h"
#include "core/library/batch.h"
#include "core/library/loaded_files.h"
#include "core/tags/tags.h"
#include "core/tools/detect.h"
#include "screens/kit.h"
#include "screens/screen_dialog.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QBuffer>
#include <QDialog>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>

namespace sorvane {

namespace {
// The editor's fields in grid order: (key, label key); a row of the grid holds two.
constexpr const char* FIELD_GRID[][2][2] = {
    {{"title", "fld_title"}, {"artist", "fld_artist"}},
    {{"album", "fld_album"}, {"albumartist", "fld_albumartist"}},
    {{"date", "fld_date"}, {"tracknumber", "fld_tracknumber"}},
    {{"genre", "fld_genre"}, {"bpm", "fld_bpm"}},
    {{"key", "fld_key"}, {"energy", "fld_energy"}},
    {{"publisher", "fld_publisher"}, {"composer", "fld_composer"}},
};

// The cover area when it shows text instead of a picture: 12 characters by 6 lines.
QSize cover_text_area(const QLabel* l) {
    const QFontMetrics fm(l->font());
    return {fm.horizontalAdvance(QLatin1Char('0')) * 12 + 8, fm.lineSpacing() * 6 + 8};
}

// Opens the cover picker on a click with the first mouse button.
class CoverClickFilter : public QObject {
public:
    // The filter holds a plain reference to the screen and is owned by its parent, the cover
    // label, so the screen has to outlive that label's events.
    CoverClickFilter(Id3Screen& screen, QObject* parent) : QObject(parent), screen_(screen) {}

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        // Acts on the release rather than the press; returning true ends the event here, while
        // other events and other buttons take the normal route.
        if (ev->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) {
            screen_._id3_pick_cover();
            return true;
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    Id3Screen& screen_;
};

} // namespace

// The twelve grid keys plus rating and comment get their variables here, before the tab is built,
// because field_grid and the listeners look them up with at(), which creates nothing. The model is
// followed from construction on, so handlers can run before the tab's widgets exist; hence the
// null checks on labels and buttons further down.
Id3Screen::Id3Screen(App& app)
    : Screen(app), lookup_(std::make_shared<EditorLookup>(app, *this)),
      player_(std::make_unique<PlayerBar>(app)) {
    for (const auto& row : FIELD_GRID)
        for (const auto& f : row) _id3_vars.try_emplace(QLatin1String(f[0]));
    for (const char* k : {"rating", "comment"}) _id3_vars.try_emplace(QLatin1String(k));
    follow_loaded_files();
}

namespace {
// The fourteen editor fields of a tag map, each present (empty when the map lacks it).
TagMap editor_fields(const TagMap& tags) {
    // Gives two tag maps a common shape before they are compared: a missing tag and an empty one
    // count as equal, and tags the editor has no field for are ignored. A map holding only a title
    // yields that title and an empty string for each other field.
    TagMap out;
    for (const auto& [key, label] : ID3_FIELDS) {
        const auto it = tags.find(key);
        out[key] = it == tags.end() ? QString() : it->second;
    }
    return out;
}
} // namespace

// Connects the model's signals with ctx_ as the context object, so the connections end when ctx_
// is destroyed and the captured screen pointer is not used after that.
void Id3Screen::follow_loaded_files() {
    LoadedFiles* model = &app().files();
    QObject::connect(model, &LoadedFiles::chosen, &ctx_, [this](const QString& path) { _id3_open(path); });
    // a new list, a rename or its undo: the editor starts empty (a list shown anew shows
    // no file open), even when its file is in the new list
    QObject::connect(model, &LoadedFiles::replaced, &ctx_, [this] {
        if (!_id3_current.isEmpty()) _id3_clear_editor();
    });
    QObject::connect(model, &LoadedFiles::files_moved, &ctx_, [this] { follow_move(); });
    QObject::connect(model, &LoadedFiles::rewritten, &ctx_, [this](const QString& path) {
        // A rewrite of some other file in the list leaves the editor alone.
        if (!_id3_current.isEmpty() && path == _id3_current) take_rewrite();
    });
}

// Returns whether the name belongs to a service with a sign-in dialog here. MusicBrainz gets
// false, although it is one of the sources offered in source_row.
bool Id3Screen::connect_source(const QString& name) {
    if (name == QLatin1String("Discogs"))
        _discogs_auth_dialog();
    else if (name == QLatin1String("Spotify"))
        _spotify_auth_dialog();
    else
        return false;
    return true;
}

// Runs after files were moved on disk. Nothing happens when no file is open or the model's current
// path still equals the editor's; an empty current path means there is nothing left to follow, so
// the editor is cleared.
void Id3Screen::follow_move() {
    if (_id3_current.isEmpty() || _id3_current == app().files().current()) return;
    const QString moved_to = app().files().current();
    if (moved_to.isEmpty()) {
        _id3_clear_editor();
        return;
    }
    // the open file moved: the editor follows it, its edits and undo history kept
    follow_rename(moved_to);
    // The player is given the new path at once, and the path is recorded so that a later
    // _id3_open_again does not hand the same file over a second time.
    _id3_player_path = moved_to;
    _player_open(moved_to);
}

// Handles a write to the open file that did not come from the editor's own save.
void Id3Screen::take_rewrite() {
    // one undo step brings back what the editor showed before
    _id3_snapshot();
    const std::optional<TagData> data = read_tag_data(_id3_current);
    // The comparison is with fields_read_, the state last read or saved, not with the typed text.
    // Suppose the file had title A, the user typed B and a cover search wrote only a picture: the
    // file still says A, so B stays in the field. Had the file's title become C, the fields would
    // be reloaded and B would remain in the snapshot. A failed read also goes to the full reload,
    // which checks that the file exists.
    if (data && editor_fields(data->tags) == fields_read_) {
        // only the picture changed (a cover search): the fields keep any unsaved edits
        _id3_cover_original = data->cover;
        _id3_show_cover(data->cover);
        return;
    }
    _id3_open_again();
}

// Builds the tab from top to bottom. The order matters near the end: labels and buttons have to
// exist before the sign-in state is shown, the variable listeners are attached and the empty cover
// is drawn.
void Id3Screen::_build_id3_tab(QWidget* parent) {
    QWidget* host =
        _build_timeline_layout(parent, _("tab_id3"), _("id3_sidebar_subtitle"), {_("id3_sidebar_step")})
            .steps[0];
    // A short window scrolls the editor instead of squeezing its fields below their text.
    auto* scroll = new QScrollArea(host);
    scroll->setObjectName(QStringLiteral("id3_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The pane takes the viewport's width, which is needed because the horizontal scroll bar is
    // switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    set_bg(scroll, BG);
    set_bg(scroll->viewport(), BG);
    host->layout()->addWidget(scroll);
    // Created without a parent, since setWidget hands the pane over to the scroll area.
    auto* pane = new QWidget();
    set_bg(pane, BG);
    scroll->setWidget(pane);
    auto* pl = new QVBoxLayout(pane);
    pl->setContentsMargins(28, 16, 28, 16);
    pl->setSpacing(0);
    pl->addWidget(text_label(pane, _("id3_section_edit"), 22, true, TEXT));
    pl->addSpacing(8);
    pl->addWidget(hline(pane));
    pl->addSpacing(10);

    auto* box = new QWidget(pane);
    box->setObjectName(QStringLiteral("id3_editor_box"));
    set_bg(box, SURFACE);
    pl->addWidget(box, 1);
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(14, 10, 14, 10);
    bl->setSpacing(0);

    // cover column | field grid
    auto* top = new QHBoxLayout();
    top->setSpacing(14);
    top->addLayout(cover_column(box));
    top->addLayout(field_grid(box), 1);
    bl->addLayout(top);

    bl->addSpacing(10);
    bl->addWidget(hline(box));
    bl->addSpacing(6);

    bl->addLayout(source_row(box));
    _discogs_update_auth_ui();
    _spotify_update_auth_ui();

    // the editor's buttons, all disabled until a file is chosen
    bl->addSpacing(6);
    bl->addLayout(editor_button_row(box));

    bl->addSpacing(3);
    bl->addLayout(status_row(box));

    bl->addSpacing(6);
    bl->addLayout(player_row(box));
    bl->addStretch(1);

    // The Camelot and star labels are derived from these two variables, so typing, undo, paste and
    // analysis refresh them without each having to do so itself.
    _id3_vars.at(QStringLiteral("key")).on_change([this](const QString&) { _id3_update_camelot(); });
    _id3_vars.at(QStringLiteral("rating")).on_change([this](const QString&) { _id3_update_rating(); });
    _id3_cover_label->installEventFilter(new CoverClickFilter(*this, _id3_cover_label));
    _id3_show_cover(std::nullopt);
}

QLayout* Id3Screen::cover_column(QWidget* box) {
    auto* cover_col = new QVBoxLayout();
    cover_col->setSpacing(0);
    _id3_cover_label = new QLabel(_("id3_cover_none"), box);
    _id3_cover_label->setObjectName(QStringLiteral("id3_cover_label"));
    _id3_cover_label->setTextFormat(Qt::PlainText);
    _id3_cover_label->setAlignment(Qt::AlignCenter);
    _id3_cover_label->setFont(ui_font(15 + _FS));
    _id3_cover_label->setCursor(Qt::PointingHandCursor);
    // the cover's dark ground is a literal colour of its own, not one of the palette
    _id3_cover_label->setStyleSheet(
        QStringLiteral("background: #222222; color: %1;").arg(QLatin1String(MUTED)));
    // Measured only after the font is set, because cover_text_area works from the label's font
    // metrics.
    _id3_cover_label->setFixedSize(cover_text_area(_id3_cover_label));
    cover_col->addWidget(_id3_cover_label);
    cover_col->addSpacing(6);
    _id3_cover_pick_btn = _sbtn(box, _("id3_cover_btn_pick"), [this] { _id3_pick_cover(); });
    _id3_cover_pick_btn->setObjectName(QStringLiteral("id3_cover_pick_btn"));
    cover_col->addWidget(_id3_cover_pick_btn);
    cover_col->addSpacing(3);
    _id3_cover_remove_btn = _sbtn(
        box, _("id3_cover_btn_remove"), [this] { _id3_remove_cover(); }, QStringLiteral("Ghost"));
    _id3_cover_remove_btn->setObjectName(QStringLiteral("id3_cover_remove_btn"));
    cover_col->addWidget(_id3_cover_remove_btn);
    cover_col->addStretch(1);
    // The buttons take the text area's width once, here. _id3_show_cover resizes the label later,
    // but the buttons keep this width.
    for (QPushButton* b : {_id3_cover_pick_btn, _id3_cover_remove_btn})
        b->setFixedWidth(_id3_cover_label->width());
    return cover_col;
}

// Lays out five columns: label and field on the left, a gap in column 2, label and field on the
// right. Only the two field columns stretch.
QLayout* Id3Screen::field_grid(QWidget* box) {
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 1);
    // Column 2 is the gap between the field pairs and also holds the Camelot label, so it keeps
    // some width while that label is empty.
    grid->setColumnMinimumWidth(2, 46);
    auto label = [&](const char* key, bool right) {
        QLabel* l = text_label(box, _(QLatin1String(key)), 15, false, MUTED);
        l->setContentsMargins(right ? 12 : 0, 0, 6, 0);
        return l;
    };
    auto field = [&](const char* key) {
        auto* e = new QLineEdit(box);
        e->setObjectName(QStringLiteral("id3_entry_") + QLatin1String(key));
        e->setFont(ui_font(15 + _FS));
        // The line edit is tied to a variable made in the constructor; a key in FIELD_GRID without
        // such a variable would make at() throw.
        bind(_id3_vars.at(QLatin1String(key)), e);
        _id3_entries.insert(QLatin1String(key), e);
        return e;
    };
    int r = 0;
    for (const auto& row : FIELD_GRID) {
        grid->addWidget(label(row[0][1], false), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(field(row[0][0]), r, 1);
        grid->addWidget(label(row[1][1], true), r, 3, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(field(row[1][0]), r, 4);
        ++r;
    }
    _id3_camelot_lbl = text_label(box, QString(), 15, false, ACCENT3);
    _id3_camelot_lbl->setObjectName(QStringLiteral("id3_camelot_lbl"));
    _id3_camelot_lbl->setContentsMargins(4, 0, 0, 0);
    // Row 4 is fixed to the place of the key field in FIELD_GRID: counting from 0, key and energy
    // form row 4. If the grid rows are reordered, this number has to change with them.
    grid->addWidget(_id3_camelot_lbl, 4, 2, Qt::AlignLeft | Qt::AlignVCenter);
    // After the six grid rows r is 6, so rating lands in row 6, comment in row 7 and the hint in
    // row 8.
    grid->addWidget(label("fld_rating", false), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(field("rating"), r, 1);
    _id3_rating_lbl = text_label(box, QString(), 15, false, ACCENT3);
    _id3_rating_lbl->setObjectName(QStringLiteral("id3_rating_lbl"));
    _id3_rating_lbl->setContentsMargins(10, 0, 0, 0);
    // The stars span columns 2 to 4, the space a second field pair takes in the rows above.
    grid->addWidget(_id3_rating_lbl, r, 2, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    ++r;
    grid->addWidget(label("fld_comment", false), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(field("comment"), r, 1, 1, 4);
    ++r;
    // wrapped: in the longer translations the hint is wider than the grid
    QLabel* hint = text_label(box, _("id3_energy_hint"), 15, false, MUTED);
    hint->setWordWrap(true);
    grid->addWidget(hint, r, 0, 1, 5);
    return grid;
}

QLayout* Id3Screen::source_row(QWidget* box) {
    // online source
    // wraps in a narrow window or a long translation rather than cutting the buttons
    auto* src = new FlowLayout(10, 5);
    src->addWidget(text_label(box, _("id3_online_src_label"), 15, false, MUTED));
    for (const QString& name :
         {QStringLiteral("MusicBrainz"), QStringLiteral("Discogs"), QStringLiteral("Spotify")}) {
        auto* rb = new QRadioButton(name, box);
        rb->setObjectName(QStringLiteral("id3_source_") + name.toLower());
        rb->setChecked(_id3_source_var.get() == name);
        // Switching sources emits toggled twice, once for the button going off and once for the
        // one going on; only the latter may write the variable.
        QObject::connect(rb, &QRadioButton::toggled, rb, [this, name](bool on) {
            if (on) _id3_source_var.set(name);
        });
        src->addWidget(rb);
        _id3_source_radios.append(rb);
    }
    QPushButton* discogs = lookup_->make_discogs_button(box);
    QPushButton* spotify = lookup_->make_spotify_button(box);
    src->addWidget(discogs);
    src->addWidget(spotify);
    return src;
}

// Creates the row from a table, each entry naming the member that receives the button, its label
// key, style, handler and object name. The last argument to _sbtn is the disabled start state;
// _id3_open enables the buttons later.
QLayout* Id3Screen::editor_button_row(QWidget* box) {
    auto* btns = new FlowLayout(5, 5);
    const struct {
        QPushButton** field;
        const char* key;
        const char* style;
        void (Id3Screen::*op)();
        const char* name;
    } buttons[] = {
        {&_id3_lookup_btn, "id3_btn_online", "Teal", &Id3Screen::_id3_online_lookup, "id3_lookup_btn"},
        {&_id3_save_btn, "id3_btn_save", "Primary", &Id3Screen::_id3_save, "id3_save_btn"},
        {&_id3_from_fn_btn, "id3_btn_from_fn", "Secondary", &Id3Screen::_id3_from_filename,
         "id3_from_fn_btn"},
        {&_id3_analyse_btn, "id3_btn_analyse", "Secondary", &Id3Screen::_id3_analyse, "id3_analyse_btn"},
        {&_id3_undo_btn, "id3_btn_undo", "Ghost", &Id3Screen::_id3_undo, "id3_undo_btn"},
        {&_id3_copy_btn, "id3_btn_copy", "Secondary", &Id3Screen::_id3_copy_tags, "id3_copy_btn"},
        {&_id3_paste_btn, "id3_btn_paste", "Secondary", &Id3Screen::_id3_paste_tags, "id3_paste_btn"},
        {&_acoustid_lookup_btn, "id3_btn_fingerprint", "Secondary", &Id3Screen::_id3_acoustid_lookup,
         "acoustid_lookup_btn"},
    };
    for (const auto& b : buttons) {
        // The handler pointer is copied because the table is local to this function: a click comes
        // long after it is gone.
        auto op = b.op;
        *b.field = _sbtn(
            box, _(QLatin1String(b.key)), [this, op] { (this->*op)(); }, QLatin1String(b.style), false);
        (*b.field)->setObjectName(QLatin1String(b.name));
        btns->addWidget(*b.field);
    }
    // Has to follow the loop, which is what fills the two button members passed here.
    lookup_->use_buttons(_id3_lookup_btn, _acoustid_lookup_btn);
    return btns;
}

QLayout* Id3Screen::status_row(QWidget* box) {
    // status lines
    auto* st = new QHBoxLayout();
    st->setSpacing(10);
    QLabel* lookup_status = lookup_->make_status_label(box);
    _id3_status_lbl = text_label(box, QString(), 15, false, MUTED);
    _id3_status_lbl->setObjectName(QStringLiteral("id3_status"));
    bind(_id3_status_var, _id3_status_lbl);
    st->addWidget(lookup_status);
    st->addWidget(_id3_status_lbl);
    st->addStretch(1);
    return st;
}

QLayout* Id3Screen::player_row(QWidget* box) {
    return player_->build(box);
}

// Lists the whole button row for _id3_clear_editor. A button added to the table in
// editor_button_row belongs here too, or it would stay enabled with no file open.
QList<QPushButton*> Id3Screen::_id3_editor_buttons() const {
    return {_id3_lookup_btn, _id3_save_btn, _id3_from_fn_btn, _id3_analyse_btn,
            _id3_undo_btn,   _id3_copy_btn, _id3_paste_btn,   _acoustid_lookup_btn};
}

} // namespace sorvane

// ---- the editor

namespace sorvane {

namespace {

// The cover area's dark ground; a literal colour of its own.
constexpr const char* COVER_GROUND = "#222222";

// The modal change review: one row per changed field, a cover row when the cover changed.
class DiffDialog : public ScreenDialog {
public:
    // The change list is kept by reference, so the caller's vector has to live until the dialog
    // closes. _id3_diff_dialog meets this by waiting for open() to return.
    DiffDialog(App& app, const std::vector<FieldChange>& changes, bool cover_changed, bool had_cover,
               bool has_cover)
        : ScreenDialog(app), changes_(changes), cover_changed_(cover_changed), had_cover_(had_cover),
          has_cover_(has_cover) {}

protected:
    QString title() const override { return _("diff_dialog_title"); }
    void build(QDialog* d) override {
        QVBoxLayout* col = fixed_dialog_column(d, 0, 0, 0, 18);
        auto* hr = new QHBoxLayout();
        hr->setContentsMargins(20, 16, 20, 16);
        hr->addWidget(text_label(d, _("diff_dialog_heading"), 21, true, TEXT));
        col->addLayout(hr);

        auto* table = new QWidget(d);
        table->setObjectName(QStringLiteral("diff_table"));
        set_bg(table, BORDER); // shows through the 1-pixel gaps
        auto* grid = new QGridLayout(table);
        grid->setContentsMargins(1, 1, 1, 1);
        grid->setSpacing(1);
        grid->setColumnStretch(1, 1);
        grid->setColumnStretch(2, 1);
        int row = 0;
        // The lambda captures row by reference, so each ++row below moves the following cells down
        // a line and changes their object names. The second data row's "after" cell is
        // diff_cell_2_2, since row 0 is the heading.
        auto cell = [&](const QString& text, int c, bool bold, const char* fg, const char* bg) {
            QLabel* l = text_label(table, text, 15, bold, fg);
            l->setObjectName(QStringLiteral("diff_cell_%1_%2").arg(row).arg(c));
            l->setContentsMargins(10, 5, 10, 5);
            l->setAutoFillBackground(true);
            set_bg(l, bg);
            grid->addWidget(l, row, c);
        };
        cell(_("diff_col_field"), 0, true, MUTED, CARD);
        cell(_("diff_col_before"), 1, true, MUTED, CARD);
        cell(_("diff_col_after"), 2, true, MUTED, CARD);
        for (const FieldChange& ch : changes_) {
            ++row;
            cell(ch.label, 0, false, MUTED, SURFACE);
            cell(review_cell(ch.before), 1, false, MUTED, SURFACE);
            cell(review_cell(ch.after), 2, false, TEXT, SURFACE);
        }
        if (cover_changed_) {
            ++row;
            cell(_("fld_cover"), 0, false, MUTED, SURFACE);
            cell(had_cover_ ? _("diff_cover_present") : _("diff_cover_none"), 1, false, MUTED, SURFACE);
            // This row exists only when the cover changed, so a cover present now is a new one and
            // an absent cover was removed.
            cell(has_cover_ ? _("diff_cover_new") : _("diff_cover_removed"), 2, false, TEXT, SURFACE);
        }
        auto* tw = new QHBoxLayout();
        tw->setContentsMargins(20, 0, 20, 0);
        tw->addWidget(table);
        col->addLayout(tw);

        col->addSpacing(14);
        auto* br = new QHBoxLayout();
        br->setContentsMargins(20, 0, 20, 0);
        br->setSpacing(10);
        QPushButton* save = _btn(
            d, _("btn_save"), [d] { d->accept(); }, QStringLiteral("Primary"));
        save->setObjectName(QStringLiteral("diff_save_btn"));
        QPushButton* cancel = _btn(
            d, _("btn_cancel"), [d] { d->reject(); }, QStringLiteral("Ghost"));
        cancel->setObjectName(QStringLiteral("diff_cancel_btn"));
        br->addWidget(save);
        br->addWidget(cancel);
        br->addStretch(1);
        col->addLayout(br);
    }

private:
    const std::vector<FieldChange>& changes_;
    bool cover_changed_, had_cover_, has_cover_;
};

// Cover previews are decoded one at a time at normal priority: the user waits for them.
QThreadPool& cover_pool() {
    static QThreadPool pool;
    // The initialiser of a function-local static runs once, even with several callers, so the pool
    // is configured before its first use. The idle thread ends after 5000 milliseconds and is
    // started again on demand.
    static const bool once = [] {
        pool.setMaxThreadCount(1);
        pool.setExpiryTimeout(5000);
        return true;
    }();
    (void)once;
    return pool;
}

// Qt finds image formats through plugins, so JPEG or PNG support can be absent at run time. The
// answer is worked out once and kept; without both formats the cover area shows text instead of a
// picture.
bool image_decoder_available() {
    static const bool ok = [] {
        const QList<QByteArray> formats = QImageReader::supportedImageFormats();
        return formats.contains("jpeg") && formats.contains("png");
    }();
    return ok;
}

} // namespace

// Returns a square of the given side with the picture centred on the dark ground, or a null image
// when the bytes cannot be decoded. It uses QImage and no QPixmap, which is what lets it run on
// the cover pool's thread. A picture smaller than the square keeps its size.
QImage _id3_cover_preview(const QByteArray& bytes, int side) {
    QBuffer buf;
    buf.setData(bytes);
    if (!buf.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buf);
    reader.setAutoTransform(true);
    // Only the header is needed for this. With a side of 200, a 3000 by 1500 picture is decoded at
    // 200 by 100 and painted at x 0, y 50. A 10000 by 10 strip would scale to a height of 0, so
    // expandedTo keeps at least one pixel.
    const QSize full = reader.size();
    // a large picture is decoded at the size shown (JPEG decodes at a fraction directly)
    if (full.isValid() && (full.width() > side || full.height() > side))
        reader.setScaledSize(full.scaled(side, side, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    QImage img = reader.read();
    if (img.isNull()) return {};
    // Catches the pictures whose size was not known before decoding and which were therefore read
    // at full size.
    if (img.width() > side || img.height() > side)
        img = img.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage out(side, side, QImage::Format_RGB32);
    out.fill(QColor(QLatin1String(COVER_GROUND)));
    QPainter painter(&out);
    painter.drawImage((side - img.width()) / 2, (side - img.height()) / 2, img);
    return out;
}

TagMap Id3Screen::_id3_fields() const {
    TagMap m;
    for (const auto& f : ID3_FIELDS) m[f.first] = _id3_vars.at(f.first).get();
    return m;
}

// A field missing from the map is emptied rather than left as it was, so an empty map clears the
// whole editor.
void Id3Screen::_id3_set_fields(const TagMap& fields) {
    for (const auto& f : ID3_FIELDS) {
        const auto it = fields.find(f.first);
        _id3_vars.at(f.first).set(it == fields.end() ? QString() : it->second);
    }
}

void Id3Screen::_id3_update_camelot() {
    if (_id3_camelot_lbl) _id3_camelot_lbl->setText(camelot_label(_id3_vars.at(QStringLiteral("key")).get()));
}

void Id3Screen::_id3_update_rating() {
    if (_id3_rating_lbl) _id3_rating_lbl->setText(star_label(_id3_vars.at(QStringLiteral("rating")).get()));
}

// The one gate for the editor's own enabling: a button held by another operation stays disabled
// even when the editor asks for it. Calling setEnabled directly would bypass the hold.
void Id3Screen::enable_unless_held(QPushButton* b, bool on) {
    if (b) b->setEnabled(on && !held_.contains(b));
}

// Disables buttons while a named operation runs. Writing alone takes save, lookup and analyse;
// tagging takes those three plus the filename and fingerprint buttons.
void Id3Screen::hold(const QString& operation, const BoardHold& what) {
    QList<QPushButton*> buttons;
    if (what.editor_writes || what.editor_tagging)
        buttons = {_id3_save_btn, _id3_lookup_btn, _id3_analyse_btn};
    if (what.editor_tagging) buttons << _id3_from_fn_btn << _acoustid_lookup_btn;
    // An operation that concerns none of the buttons leaves no entry, and release then returns
    // early for it.
    if (buttons.isEmpty()) return;
    holds_[operation] = buttons;
    for (QPushButton* b : buttons)
        if (b) {
            held_.insert(b);
            b->setEnabled(false);
        }
}

// Ends one operation's hold without lifting those of others. If a writing operation and a tagging
// operation overlap and the tagging one ends, the set rebuilt from holds_ still has save, lookup
// and analyse, so only the filename and fingerprint buttons come back.
void Id3Screen::release(const QString& operation) {
    const auto it = holds_.find(operation);
    if (it == holds_.end()) return;
    // Copied before the erase, which destroys the list the iterator refers to.
    const QList<QPushButton*> mine = it->second;
    holds_.erase(it);
    held_.clear();
    for (const auto& [op, buttons] : holds_)
        for (QPushButton* b : buttons) held_.insert(b);
    // a button comes back as the editor's own rule says: enabled while a file is open
    for (QPushButton* b : mine)
        if (b && !held_.contains(b)) b->setEnabled(!_id3_current.isEmpty());
}

// Starts afresh with the chosen file: status, undo history and previous fields go, while the
// clipboard stays so that tags can be pasted from one file into another. An unreadable file still
// opens, with empty fields and no cover.
void Id3Screen::_id3_open(const QString& path) {
    // A new generation makes the result of an analysis started for the previous file recognisably
    // stale.
    ++generation_;
    _id3_current = path;
    _id3_status_var.set(QString());
    lookup_->clear_status();
    _id3_undo_stack.clear();
    // map and cover from the same bytes: one read of the file
    const std::optional<TagData> data = read_tag_data(path);
    _id3_set_fields(data ? data->tags : TagMap());
    // Remembers what the file held, apart from the variables the user goes on to edit;
    // take_rewrite relies on the difference.
    fields_read_ = editor_fields(data ? data->tags : TagMap());
    _id3_cover_original = data ? data->cover : std::nullopt;
    _id3_show_cover(_id3_cover_original);
    app().files().set_current(path);
    for (QPushButton* b : {_id3_save_btn, _id3_lookup_btn, _acoustid_lookup_btn, _id3_from_fn_btn,
                           _id3_analyse_btn, _id3_copy_btn})
        enable_unless_held(b, true);
    enable_unless_held(_id3_undo_btn, false);
    enable_unless_held(_id3_paste_btn, _id3_clipboard.has_value());
    _id3_player_path = path;
    _player_open(path);
}

// Rereads the open file in place. Unlike _id3_open it keeps the generation, the undo history and
// the status line, so a snapshot taken just before can still be undone and a running analysis
// still counts as this file's. A file that is gone from disk clears the editor.
void Id3Screen::_id3_open_again() {
    if (_id3_current.isEmpty()) return;
    if (!QFileInfo::exists(_id3_current)) {
        _id3_clear_editor();
        return;
    }
    const std::optional<TagData> data = read_tag_data(_id3_current);
    _id3_set_fields(data ? data->tags : TagMap());
    fields_read_ = editor_fields(data ? data->tags : TagMap());
    _id3_cover_original = data ? data->cover : std::nullopt;
    _id3_show_cover(_id3_cover_original);
    enable_unless_held(_id3_undo_btn, !_id3_undo_stack.empty());
    // the same file keeps playing; a renamed one is handed over again
    if (_id3_player_path != _id3_current) {
        _id3_player_path = _id3_current;
        _player_open(_id3_current);
    }
}

// Returns to the state with no file open. Paste is disabled with the rest although the clipboard
// is kept; the next _id3_open enables it again.
void Id3Screen::_id3_clear_editor() {
    ++generation_;
    _id3_current.clear();
    _id3_player_path.clear();
    _player_open(QString());
    _id3_set_fields({});
    _id3_status_var.set(QString());
    lookup_->clear_status();
    _id3_undo_stack.clear();
    _id3_cover_original.reset();
    _id3_show_cover(std::nullopt);
    for (QPushButton* b : _id3_editor_buttons()) enable_unless_held(b, false);
}

// Makes the cover the editor's current one and redraws the area; nothing is written to the file
// here. The cover is stored before the label check, so the state is right even when the tab has no
// label yet.
void Id3Screen::_id3_show_cover(const Cover& cover) {
    _id3_cover = cover;
    // Raised on each call, including those that show no picture, so a preview still being decoded
    // cannot appear over a later "no cover" text.
    const quint64 serial = ++_id3_cover_serial;
    QLabel* l = _id3_cover_label;
    if (!l) return;
    _id3_cover_photo = QPixmap();
    l->setPixmap(QPixmap());
    if (!image_decoder_available()) {
        l->setFixedSize(cover_text_area(l));
        l->setText(cover ? _("id3_cover_loaded_no_preview") : _("id3_cover_no_cover"));
        return;
    }
    l->setFixedSize(COVER_PREVIEW, COVER_PREVIEW);
    if (!cover) {
        l->setText(_("id3_cover_no_cover_nl"));
        return;
    }
    // the ground alone until the preview is decoded, away from the interface thread
    l->setText(QString());
    // The worker gets its own handle on the implicitly shared bytes, so replacing _id3_cover
    // meanwhile does not pull the data away from it.
    const QByteArray bytes = *cover;
    const UiPoster poster = app().poster();
    // Lets queued decodes find out that they are outdated before they do the work. If serials 7, 8
    // and 9 are queued behind a running decode, 7 and 8 return at once and only 9 is decoded.
    _id3_cover_wanted->store(serial);
    cover_pool().start([poster, bytes, serial, wanted = _id3_cover_wanted] {
        // arrowing through the list asks for many previews: only the newest is decoded
        if (wanted->load() != serial) return;
        QImage img = _id3_cover_preview(bytes, COVER_PREVIEW);
        // The result looks the screen up through the application instead of capturing it, so a
        // screen that is gone is simply not found. The serial is checked again here because the
        // cover may have changed during the decode.
        poster.post([img = std::move(img), serial](App& a) {
            auto* s = a.screen<Id3Screen>();
            if (!s || serial != s->_id3_cover_serial || !s->_id3_cover_label) return; // drawn again since
            QLabel* l = s->_id3_cover_label;
            if (img.isNull()) {
                l->setFixedSize(cover_text_area(l));
                l->setText(_("id3_cover_invalid"));
                return;
            }
            // The pixmap is made here because QPixmap belongs to the interface thread; the worker
            // delivers only a QImage.
            s->_id3_cover_photo = QPixmap::fromImage(img);
            l->setText(QString());
            l->setPixmap(s->_id3_cover_photo);
        });
    });
}

void Id3Screen::_id3_pick_cover() {
    const QString filter = QStringLiteral("%1 (*.jpg *.jpeg *.png);;%2 (*.*)")
                               .arg(_("id3_cover_pick_type"), _("id3_pick_all_type"));
    const QString path = dialogs().open_file(&app(), _("id3_cover_pick_title"), filter);
    if (path.isEmpty()) return;
    // A file that cannot be used puts its error in the status line and leaves the shown cover as
    // it was.
    const CoverFile picked = read_cover_file(path);
    if (!picked.error.isEmpty()) {
        _id3_status_var.set(QStringLiteral("✗ ") + picked.error);
        return;
    }
    _id3_show_cover(picked.bytes);
}

void Id3Screen::_id3_remove_cover() {
    _id3_show_cover(std::nullopt);
}

// Fills artist and title from the file name; a part the parser returns empty leaves its field
// alone. Only the last suffix is cut, so "A - B.v2.mp3" is parsed as "A - B.v2".
void Id3Screen::_id3_from_filename() {
    if (_id3_current.isEmpty()) return;
    _id3_snapshot();
    const auto [artist, title] = _parse_filename(QFileInfo(_id3_current).completeBaseName());
    if (!artist.isEmpty()) _id3_vars.at(QStringLiteral("artist")).set(artist);
    if (!title.isEmpty()) _id3_vars.at(QStringLiteral("title")).set(title);
    _id3_status_var.set(_("id3_from_filename_done"));
}

bool Id3Screen::_id3_diff_dialog(const std::vector<FieldChange>& changes, bool cover_changed) {
    DiffDialog d(app(), changes, cover_changed, _id3_cover_original.has_value(), _id3_cover.has_value());
    return d.open() == QDialog::Accepted;
}

// Compares, validates, asks and then writes; each of the first three steps can end the save with
// the file untouched.
void Id3Screen::_id3_save() {
    if (_id3_current.isEmpty()) return;
    const QString path = _id3_current;
    const TagMap typed = _id3_fields();
    // Read again at this moment, so the review shows the typed values against what the file holds
    // now, not against what it held when it was opened.
    const TagMap present = read_tags(path);
    const std::vector<FieldChange> changes = field_changes(typed, present);
    const bool cover_new = cover_changed(_id3_cover, _id3_cover_original);
    if (changes.empty() && !cover_new) {
        _id3_status_var.set(_("id3_save_no_changes"));
        return;
    }
    // the codec keeps only 1 to 5: anything else would vanish from the file unseen
    if (!rating_acceptable(typed.at(QStringLiteral("rating")))) {
        _id3_status_var.set(QStringLiteral("✗ ") + _("id3_rating_invalid", {{"field", _("fld_rating")}}));
        return;
    }
    if (!_id3_diff_dialog(changes, cover_new)) return;
    // An untouched cover is the file's picture as it is now, read under the write's lock:
    // a save never drops a picture the user did not remove.
    const Cover editor_cover = _id3_cover;
    Cover written;
    TagMap saved;
    TagWriteResult result;
    // the editor's own write: its row is redrawn where it stands, and the editor is not
    // told of it as of someone else's
    app().files().own_write(path, [&] {
        // The callback receives the file's tags and cover as read for this write, merges the typed
        // fields into them and replaces the cover only if the user changed it. The copies in
        // written and saved carry the final state out for the updates below.
        result = update_tags(path, [&](TagMap& tags, Cover& cover) {
            tags = tags_to_save(typed, tags);
            if (cover_new) cover = editor_cover;
            written = cover;
            saved = tags;
        });
        // Reports to own_write whether the file was really changed.
        return result.ok();
    });
    if (!result.ok()) {
        _id3_status_var.set(QStringLiteral("✗ ") + result.text);
        return;
    }
    _id3_cover_original = written;
    // The saved state becomes the new basis for take_rewrite, which would otherwise compare the
    // next outside rewrite with the fields from before this save.
    if (path == _id3_current) fields_read_ = editor_fields(saved);
    // Matters when the user left the cover alone but the file's picture had changed since it was
    // read: the save kept that picture, and the editor now shows it.
    if (cover_changed(_id3_cover, written) && path == _id3_current) _id3_show_cover(written);
    _id3_status_var.set(_("id3_saved_ok"));
}

// Stores the fields and the cover together. It has to be called before an operation changes the
// editor, since it records the values as they stand.
void Id3Screen::_id3_snapshot() {
    _id3_undo_stack.push({_id3_fields(), _id3_cover});
    enable_unless_held(_id3_undo_btn, true);
}

// Takes the latest snapshot off the stack and restores it. The state being left is not stored, so
// there is no redo. Only the editor changes; the file keeps its tags until the next save.
void Id3Screen::_id3_undo() {
    if (_id3_current.isEmpty()) return;
    const std::optional<EditorSnapshot> s = _id3_undo_stack.pop();
    if (!s) return;
    _id3_set_fields(s->fields);
    _id3_show_cover(s->cover);
    enable_unless_held(_id3_undo_btn, !_id3_undo_stack.empty());
    _id3_status_var.set(_("id3_undo_done"));
}

void Id3Screen::_id3_copy_tags() {
    if (_id3_current.isEmpty()) return;
    _id3_clipboard = EditorSnapshot{_id3_fields(), _id3_cover};
    enable_unless_held(_id3_paste_btn, true);
    _id3_status_var.set(_("id3_copy_done"));
}

// Replaces every editor field and the cover with the copied ones, including empty values: a field
// that was empty when copied empties the one here. The snapshot comes first, so a single undo
// brings the old state back.
void Id3Screen::_id3_paste_tags() {
    if (_id3_current.isEmpty() || !_id3_clipboard) return;
    _id3_snapshot();
    const EditorSnapshot clip = *_id3_clipboard;
    _id3_set_fields(clip.fields);
    _id3_show_cover(clip.cover);
    _id3_status_var.set(_("id3_paste_done"));
}

// Starts tempo and key detection on a worker and returns at once. Analyse, save and lookup stay
// disabled until _id3_analyse_done.
void Id3Screen::_id3_analyse() {
    if (_id3_current.isEmpty()) return;
    _id3_snapshot();
    for (QPushButton* b : {_id3_analyse_btn, _id3_save_btn, _id3_lookup_btn}) enable_unless_held(b, false);
    _id3_status_var.set(_("id3_analysing"));
    const QString path = _id3_current;
    const quint64 gen = generation_;
    // Marks which opening of a file has an analysis running, so that a late result from an earlier
    // one does not enable the buttons too soon.
    _id3_analysing_gen = gen;
    const UiPoster poster = app().poster();
    const BpmRange range = load_bpm_range(); // the Analysis card stores it when chosen
    // The worker captures values only and no pointer to the screen; the posted step finds the
    // screen again on the interface thread.
    app().start_worker([poster, path, gen, range](const StopToken&) {
        const auto [bpm, key] = _detect_bpm_key(path, range);
        poster.post([path, gen, bpm, key](App& a) {
            if (auto* s = a.screen<Id3Screen>()) s->_id3_analyse_done(path, gen, bpm, key);
        });
    });
}

// Takes the analysis result on the interface thread. An empty tempo or key means that part was not
// found, and its field keeps its value.
void Id3Screen::_id3_analyse_done(const QString& path, quint64 generation, const QString& bpm,
                                  const QString& key) {
    // Clears only its own marker. Say file X was analysed under generation 5, then Y was opened as
    // 6 and its analysis started: X's result leaves the marker at 6, is recognised as stale, and
    // Y's buttons stay disabled until Y's own result arrives.
    if (generation == _id3_analysing_gen) _id3_analysing_gen = 0;
    if (generation != generation_ || path != _id3_current) {
        // another file is open: its fields and status are not this result's; the buttons are
        // restored unless that file's own analysis runs
        if (!_id3_current.isEmpty() && _id3_analysing_gen != generation_)
            for (QPushButton* b : {_id3_analyse_btn, _id3_save_btn, _id3_lookup_btn})
                enable_unless_held(b, true);
        return;
    }
    if (!bpm.isEmpty()) _id3_vars.at(QStringLiteral("bpm")).set(bpm);
    if (!key.isEmpty()) _id3_vars.at(QStringLiteral("key")).set(key);
    _id3_status_var.set(analyse_status(bpm, key));
    for (QPushButton* b : {_id3_analyse_btn, _id3_save_btn, _id3_lookup_btn}) enable_unless_held(b, true);
}

} // namespace sorvane
