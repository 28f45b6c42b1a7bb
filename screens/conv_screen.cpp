/*
 * Fills the page where audio files, an output folder, a target format and a bitrate are chosen,
 * and starts the job that converts them. The picks sit in members, the settings in two observed
 * variables tied to radio buttons. A pick updates its label and then calls _conv_update_buttons,
 * which decides whether the convert button works. _start_conv tests the same conditions again,
 * asks before overwriting and passes the job to the app. Around a job, job_started locks the
 * buttons and job_ended opens them again.
 */
#include "screens/conv_screen.h"

#include "core/audio/audio_jobs.h"
#include "core/audio/ffmpeg.h"
#include "core/audio/formats.h"
#include "core/i18n.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QButtonGroup>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace sorvane {

ConvScreen::~ConvScreen() = default;

namespace {
struct Choice {
    QString label;
    QString object_name;
};

// A caption (19 muted) and one radio button per choice, `after` pixels after each; the
// group's ids are the choices' indexes.
QButtonGroup* radio_row(QWidget* parent, QHBoxLayout* row, const QString& caption, int caption_gap,
                        const QList<Choice>& choices, int after, int checked, bool enabled,
                        QList<QWidget*>& radios) {
    // With no spacing of the layout's own, the gaps added by hand are the exact distances.
    row->setSpacing(0);
    row->addWidget(text_label(parent, caption, 19, false, MUTED));
    row->addSpacing(caption_gap);
    auto* group = new QButtonGroup(parent);
    for (int i = 0; i < choices.size(); ++i) {
        auto* r = new QRadioButton(choices[i].label, parent);
        r->setObjectName(choices[i].object_name);
        // The callers connect to the group after this returns, so the first check runs no handler.
        // A `checked` of -1, which indexOf gives for a value missing from the list, leaves the row
        // without a choice.
        r->setChecked(i == checked);
        r->setEnabled(enabled);
        group->addButton(r, i);
        row->addWidget(r);
        row->addSpacing(after);
        radios.append(r);
    }
    row->addStretch(1);
    return group;
}
} // namespace

void ConvScreen::_build_conv_tab(QWidget* parent) {
    // Read once: the radio, pick and convert buttons go by this value until the page is built
    // again.
    _conv_ff = !FFMPEG.isEmpty();
    Page page(parent, _("tab_conv"), _("conv_sidebar_subtitle"), _("conv_sidebar_step"));

    QString first_hint = _("conv_hint");
    if (!_conv_ff) first_hint += QStringLiteral("\n\n") + _FFMPEG_HINT;
    _conv_hint_lbl = page.section(_("conv_section_select"), first_hint, 0, HINT_BELOW);
    _conv_hint_lbl->setObjectName(QStringLiteral("conv_hint_lbl"));
    _conv_src = std::make_unique<SourceBox>(
        page, QStringLiteral("conv"),
        SourceTexts{_("conv_src_no_files"), _("conv_btn_pick_files"), _("conv_btn_pick_folder"),
                    _("conv_btn_pick_dst"), _("conv_dst_no_folder")},
        _conv_ff, [this] { _conv_pick_files(); }, [this] { _conv_pick_folder(); },
        [this] { _conv_pick_dst(); });
    _conv_src_lbl = _conv_src->src_label();
    _conv_dst_lbl = _conv_src->dst_label();
    _conv_src_btns = _conv_src->buttons();

    // format and bitrate
    page.section(_("conv_section_format"), _("conv_format_hint"), SECTION_GAP, HINT_BELOW);
    const Box fmt = page.box();
    QList<Choice> formats;
    for (const QString& name : CONV_FORMATS) formats.append({name, QStringLiteral("conv_fmt_") + name});
    auto* frow = new QHBoxLayout();
    QButtonGroup* fgroup =
        radio_row(fmt.inner(), frow, _("conv_format_label"), 18, formats, 20,
                  int(CONV_FORMATS.indexOf(_conv_format_var.get())), _conv_ff, _conv_radios);
    fmt.col()->addLayout(frow);
    // A change of choice reports twice, for the button going off and for the one coming on; just
    // the second counts. The variable is set first because _conv_format_changed reads it.
    QObject::connect(fgroup, &QButtonGroup::idToggled, fgroup, [this](int id, bool on) {
        if (!on) return;
        _conv_format_var.set(CONV_FORMATS[id]);
        _conv_format_changed();
    });
    // The way back from variable to button. After a click the button is checked already, so the
    // two directions do not chase each other; a format outside the list finds no button and
    // changes nothing.
    _conv_format_var.on_change([fgroup](const QString& v) {
        if (QAbstractButton* b = fgroup->button(int(CONV_FORMATS.indexOf(v))); b && !b->isChecked())
            b->setChecked(true);
    });

    _conv_br_frame = new QWidget(fmt.inner());
    _conv_br_frame->setObjectName(QStringLiteral("conv_br_frame"));
    set_bg(_conv_br_frame, SURFACE);
    auto* brow = new QHBoxLayout(_conv_br_frame);
    brow->setContentsMargins(0, 14, 0, 0);
    QList<Choice> rates;
    for (int br : BITRATES)
        rates.append({QString::number(br) + QStringLiteral(" kbps"), QStringLiteral("conv_br_%1").arg(br)});
    // A copy held by both lambdas: a button's id is its place in this list, so ids and rates are
    // translated by index.
    const QList<int> bitrates = BITRATES;
    QButtonGroup* bgroup = radio_row(_conv_br_frame, brow, _("conv_bitrate_label"), 14, rates, 10,
                                     int(bitrates.indexOf(_bitrate.get())), _conv_ff, _conv_radios);
    QObject::connect(bgroup, &QButtonGroup::idToggled, bgroup, [this, bitrates](int id, bool on) {
        if (on) _bitrate.set(bitrates[id]);
    });
    _bitrate.on_change([bgroup, bitrates](const int& v) {
        if (QAbstractButton* b = bgroup->button(int(bitrates.indexOf(v))); b && !b->isChecked())
            b->setChecked(true);
    });
    fmt.col()->addWidget(_conv_br_frame);

    page.section(_("conv_section_convert"), _("conv_convert_hint"), SECTION_GAP, ACTION_HINT_BELOW);
    _conv_btn = _btn(
        page.frame(), _("conv_btn_convert"), [this] { _start_conv(); }, QStringLiteral("Primary"), false);
    _conv_btn->setObjectName(QStringLiteral("conv_btn"));
    page.row({_conv_btn}, 0);
    page.finish();
    _conv_format_changed();
}

void ConvScreen::job_started() {
    for (QPushButton* b : _conv_src_btns) b->setEnabled(false);
    if (_conv_btn) _conv_btn->setEnabled(false);
}

// app().job_running() must already be false here, or _conv_update_buttons leaves the convert
// button off.
void ConvScreen::job_ended() {
    for (QPushButton* b : _conv_src_btns) b->setEnabled(_conv_ff);
    _conv_update_buttons();
}

void ConvScreen::_conv_format_changed() {
    if (!_conv_br_frame) return;
    const bool mp3 = _conv_format_var.get() == QLatin1String("MP3");
    if (mp3 && _conv_br_frame->isHidden())
        // shown again, it stands closer to the format row
        _conv_br_frame->layout()->setContentsMargins(0, 8, 0, 0);
    _conv_br_frame->setVisible(mp3);
}

void ConvScreen::_conv_pick_files() {
    // Without a result the earlier files stay; with one they are replaced, not added to.
    if (auto files = ask_files(&app(), _("conv_dlg_pick_audio"), conv_file_filter())) {
        _conv_files = *files;
        _conv_refresh_src();
    }
}

void ConvScreen::_conv_pick_folder() {
    if (auto dir = ask_dir(&app(), _("conv_dlg_pick_folder"))) {
        _conv_files = conv_folder_files(*dir);
        _conv_refresh_src();
    }
}

void ConvScreen::_conv_refresh_src() {
    set_text(_conv_src_lbl, conv_source_text(_conv_files));
    _conv_update_buttons();
}

void ConvScreen::_conv_pick_dst() {
    if (auto dir = ask_dir(&app(), _("conv_dlg_pick_dst"))) {
        _mp3_dst = *dir;
        set_text(_conv_dst_lbl, *dir);
        _conv_update_buttons();
    }
}

// Both members are set before _conv_refresh_src, whose last step judges the button by files and
// folder together.
void ConvScreen::set_sources(const QStringList& files, const QString& dst) {
    _conv_files = files;
    _mp3_dst = dst;
    set_text(_conv_dst_lbl, dst);
    _conv_refresh_src();
}

void ConvScreen::_conv_update_buttons() {
    if (_conv_btn)
        _conv_btn->setEnabled(_conv_ff && !_conv_files.isEmpty() && !_mp3_dst.isEmpty() &&
                              !app().job_running());
}

// The method is public and can be called without the button, so it repeats the button's
// conditions.
void ConvScreen::_start_conv() {
    if (app().job_running() || _conv_files.isEmpty() || _mp3_dst.isEmpty() || !_conv_ff) return;
    const QString fmt = _conv_format_var.get();
    const QStringList files = _conv_files;
    // The question is put only when a source would be overwritten. Cancelling leaves the disk
    // untouched, as the output folder is made after it.
    if (conv_overwrites_sources(files, _mp3_dst, fmt) &&
        !dialogs().warning_ok_cancel(&app(), _("conv_dlg_overwrite_title"),
                                     _("conv_dlg_overwrite_msg", {{"fmt", fmt}})))
        return;
    // mkpath makes missing parents too and succeeds when the folder exists already.
    if (!QDir().mkpath(_mp3_dst)) return;
    const AudioJob job = conv_job(files, _mp3_dst, fmt, _bitrate.get());
    app()._run(job.files, job.process, job.header, job.footer);
}

} // namespace sorvane
