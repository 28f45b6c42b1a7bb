#include "screens/id3_screen.h"

#include "app/app.h"
#include "app/i18n.h"
#include "app/style.h"
#include "online/discogs.h"
#include "online/spotify.h"
#include "screens/kit.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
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

} // namespace

Id3Screen::Id3Screen(App& app) : Screen(app) {
    for (const auto& row : FIELD_GRID)
        for (const auto& f : row) _id3_vars.try_emplace(QLatin1String(f[0]));
    for (const char* k : {"rating", "comment"}) _id3_vars.try_emplace(QLatin1String(k));
}

void Id3Screen::_build_id3_tab(QWidget* parent) {
    QWidget* host =
        _build_timeline_layout(parent, _("tab_id3"), _("id3_sidebar_subtitle"), {_("id3_sidebar_step")})
            .steps[0];
    auto* pane = new QWidget(host);
    set_bg(pane, BG);
    host->layout()->addWidget(pane);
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
    const QFontMetrics cfm(_id3_cover_label->font());
    _id3_cover_label->setFixedSize(cfm.horizontalAdvance(QLatin1Char('0')) * 12 + 8,
                                   cfm.lineSpacing() * 6 + 8);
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
    for (QPushButton* b : {_id3_cover_pick_btn, _id3_cover_remove_btn})
        b->setFixedWidth(_id3_cover_label->width());
    top->addLayout(cover_col);

    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(4, 1);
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
    grid->addWidget(_id3_camelot_lbl, 4, 2, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(label("fld_rating", false), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(field("rating"), r, 1);
    _id3_rating_lbl = text_label(box, QString(), 15, false, ACCENT3);
    _id3_rating_lbl->setObjectName(QStringLiteral("id3_rating_lbl"));
    _id3_rating_lbl->setContentsMargins(10, 0, 0, 0);
    grid->addWidget(_id3_rating_lbl, r, 2, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    ++r;
    grid->addWidget(label("fld_comment", false), r, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(field("comment"), r, 1, 1, 4);
    ++r;
    grid->addWidget(text_label(box, _("id3_energy_hint"), 15, false, MUTED), r, 0, 1, 5);
    top->addLayout(grid, 1);
    bl->addLayout(top);

    bl->addSpacing(10);
    bl->addWidget(hline(box));
    bl->addSpacing(6);

    // online source
    auto* src = new QHBoxLayout();
    src->setSpacing(0);
    src->addWidget(text_label(box, _("id3_online_src_label"), 15, false, MUTED), 0, Qt::AlignVCenter);
    src->addSpacing(8);
    bool first = true;
    for (const QString& name :
         {QStringLiteral("MusicBrainz"), QStringLiteral("Discogs"), QStringLiteral("Spotify")}) {
        if (!first) src->addSpacing(10);
        first = false;
        auto* rb = new QRadioButton(name, box);
        rb->setObjectName(QStringLiteral("id3_source_") + name.toLower());
        rb->setChecked(_id3_source_var.get() == name);
        QObject::connect(rb, &QRadioButton::toggled, rb, [this, name](bool on) {
            if (on) _id3_source_var.set(name);
        });
        src->addWidget(rb);
        _id3_source_radios.append(rb);
    }
    src->addSpacing(10);
    _discogs_connect_btn = _sbtn(
        box, QString(), [this] { _discogs_auth_dialog(); }, QStringLiteral("Teal"));
    _discogs_connect_btn->setObjectName(QStringLiteral("discogs_connect_btn"));
    _spotify_connect_btn = _sbtn(
        box, QString(), [this] { _spotify_auth_dialog(); }, QStringLiteral("Teal"));
    _spotify_connect_btn->setObjectName(QStringLiteral("spotify_connect_btn"));
    src->addWidget(_discogs_connect_btn);
    src->addSpacing(4);
    src->addWidget(_spotify_connect_btn);
    src->addStretch(1);
    bl->addLayout(src);
    _discogs_update_auth_ui();
    _spotify_update_auth_ui();

    // the editor's buttons, all disabled until a file is chosen
    bl->addSpacing(6);
    auto* btns = new QHBoxLayout();
    btns->setSpacing(5);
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
        auto op = b.op;
        *b.field = _sbtn(
            box, _(QLatin1String(b.key)), [this, op] { (this->*op)(); }, QLatin1String(b.style), false);
        (*b.field)->setObjectName(QLatin1String(b.name));
        btns->addWidget(*b.field);
    }
    btns->addStretch(1);
    bl->addLayout(btns);

    // status lines
    bl->addSpacing(3);
    auto* st = new QHBoxLayout();
    st->setSpacing(10);
    _id3_lookup_status_lbl = text_label(box, QString(), 15, false, MUTED);
    _id3_lookup_status_lbl->setObjectName(QStringLiteral("id3_lookup_status"));
    bind(_id3_lookup_status, _id3_lookup_status_lbl);
    _id3_status_lbl = text_label(box, QString(), 15, false, MUTED);
    _id3_status_lbl->setObjectName(QStringLiteral("id3_status"));
    bind(_id3_status_var, _id3_status_lbl);
    st->addWidget(_id3_lookup_status_lbl);
    st->addWidget(_id3_status_lbl);
    st->addStretch(1);
    bl->addLayout(st);

    // preview player
    bl->addSpacing(6);
    auto* pr = new QHBoxLayout();
    pr->setSpacing(0);
    if (_HAS_SD) {
        _player_btn = _sbtn(
            box, _("id3_player_play"), [this] { _player_toggle(); }, QStringLiteral("Green"), false);
        _player_btn->setObjectName(QStringLiteral("player_btn"));
        _player_stop_btn = _sbtn(
            box, _("id3_player_stop"), [this] { _player_stop(); }, QStringLiteral("Amber"));
        _player_stop_btn->setObjectName(QStringLiteral("player_stop_btn"));
        _player_pos_lbl = text_label(box, QString(), 15, false, MUTED);
        _player_pos_lbl->setObjectName(QStringLiteral("player_pos_lbl"));
        pr->addWidget(_player_btn);
        pr->addSpacing(5);
        pr->addWidget(_player_stop_btn);
        pr->addSpacing(10);
        pr->addWidget(_player_pos_lbl, 0, Qt::AlignVCenter);
    } else {
        pr->addWidget(text_label(box, _("id3_player_not_available"), 15, false, MUTED));
    }
    pr->addStretch(1);
    bl->addLayout(pr);
    bl->addStretch(1);
}

QList<QPushButton*> Id3Screen::_id3_editor_buttons() const {
    return {_id3_lookup_btn, _id3_save_btn, _id3_from_fn_btn, _id3_analyse_btn,
            _id3_undo_btn,   _id3_copy_btn, _id3_paste_btn,   _acoustid_lookup_btn};
}

void Id3Screen::_discogs_update_auth_ui() {
    if (_discogs_connect_btn)
        _discogs_connect_btn->setText(_discogs_token().isEmpty() ? _("discogs_connect_btn")
                                                                 : _("discogs_connected"));
}

void Id3Screen::_spotify_update_auth_ui() {
    if (_spotify_connect_btn)
        _spotify_connect_btn->setText(_spotify_client_id().isEmpty() || _spotify_client_secret().isEmpty()
                                          ? _("spotify_connect_btn")
                                          : _("spotify_connected"));
}

} // namespace sorvane

namespace sorvane {

void Id3Screen::_id3_open(const QString& path) {
    ++generation_;
    _id3_current = path;
}
void Id3Screen::_id3_open_again() {}
void Id3Screen::_id3_clear() {
    ++generation_;
    _id3_current.clear();
}
void Id3Screen::_id3_snapshot() {}
void Id3Screen::_id3_save() {}
void Id3Screen::_id3_from_filename() {}
void Id3Screen::_id3_analyse() {}
void Id3Screen::_id3_undo() {}
void Id3Screen::_id3_copy_tags() {}
void Id3Screen::_id3_paste_tags() {}
void Id3Screen::_id3_pick_cover() {}
void Id3Screen::_id3_remove_cover() {}

} // namespace sorvane
