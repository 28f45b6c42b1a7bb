/*
 * Builds the form for loudness normalization and analysis and hands the chosen work to the
 * application's runner. The pick methods and set_sources() store the file list and output folder,
 * refresh the texts and end in _norm_update_buttons(), which decides from that state which action
 * may start. A start checks the state again, reads both number fields, makes an AudioJob and
 * passes its parts to app()._run(). While a job runs, job_started() has the buttons locked;
 * job_ended() works them out afresh.
 */
#include "screens/norm_screen.h"

#include "core/audio/audio_jobs.h"
#include "core/audio/ffmpeg.h"
#include "core/audio/formats.h"
#include "core/i18n.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sorvane {

NormScreen::~NormScreen() = default;

void NormScreen::_build_norm_tab_merged(QWidget* parent) {
    screen_header(parent, _("tab_norm"), _("norm_formats_hint"));
    _build_norm_tab(parent);
}

namespace {
// A caption with an entry 8 characters wide below it and its unit beside the entry.
QLayout* param_column(QWidget* box, const QString& caption, TextVar& var, const QString& unit,
                      const char* name) {
    auto* c = new QVBoxLayout();
    c->setSpacing(0);
    c->addWidget(text_label(box, caption, 17, false, MUTED));
    c->addSpacing(6);
    auto* er = new QHBoxLayout();
    er->setSpacing(0);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(QLatin1String(name));
    edit->setFont(ui_font(16 + _FS));
    // The metrics come from the entry's own font, so this has to follow setFont(): with a digit 9
    // pixels wide the entry gets 9 * 8 + 16 = 88 pixels.
    edit->setFixedWidth(QFontMetrics(edit->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 16);
    bind(var, edit);
    er->addWidget(edit);
    er->addWidget(text_label(box, unit, 17, false, MUTED), 0, Qt::AlignVCenter);
    er->addStretch(1);
    c->addLayout(er);
    return c;
}
} // namespace

void NormScreen::_build_norm_tab(QWidget* parent) {
    // Read once per build: it adds the ffmpeg hint below and later decides whether Analyse can be
    // enabled; the Normalize button does not depend on it.
    _norm_ff = !FFMPEG.isEmpty();
    Page page(parent, _("tab_norm"), QString(), _("norm_sidebar_step"));

    QString first_hint = _("norm_hint_original");
    if (!_norm_ff) first_hint += QStringLiteral("\n\n") + _FFMPEG_HINT;
    _norm_hint_lbl = page.section(_("norm_section_select"), first_hint, 0, HINT_BELOW);
    _norm_hint_lbl->setObjectName(QStringLiteral("norm_hint_lbl"));
    _norm_src = std::make_unique<SourceBox>(
        page, QStringLiteral("norm"),
        SourceTexts{_("norm_src_no_files"), _("norm_btn_pick_files"), _("norm_btn_pick_folder"),
                    _("norm_btn_pick_dst"), _("norm_dst_no_folder")},
        true, [this] { _norm_pick_files(); }, [this] { _norm_pick_folder(); }, [this] { _norm_pick_dst(); });
    _norm_src_lbl = _norm_src->src_label();
    _norm_dst_lbl = _norm_src->dst_label();
    _norm_src_btns = _norm_src->buttons();

    page.section(_("norm_section_params"), _("norm_params_hint"), SECTION_GAP, HINT_BELOW);
    const Box params = page.box();
    auto* prow = new QHBoxLayout();
    prow->setSpacing(0);
    prow->addLayout(param_column(params.inner(), _("param_target_lufs"), _lufs_var, QStringLiteral(" LUFS"),
                                 "norm_lufs"));
    prow->addSpacing(48);
    prow->addLayout(
        param_column(params.inner(), _("param_max_peak"), _peak_var, QStringLiteral(" dBTP"), "norm_peak"));
    prow->addSpacing(48);
    auto* reset_col = new QVBoxLayout();
    // Pushes the button down towards the entries, which sit below their captions in the two
    // columns beside it.
    reset_col->addSpacing(16);
    reset_col->addWidget(_btn(
        params.inner(), _("param_reset"), [this] { _reset_norm_params(); }, QStringLiteral("Ghost")));
    reset_col->addStretch(1);
    prow->addLayout(reset_col);
    prow->addStretch(1);
    params.col()->addLayout(prow);

    page.section(_("norm_section_action"),
                 _("norm_action_hint", {{"lufs", TARGET_LUFS}, {"peak", MAX_TRUE_PEAK}}), SECTION_GAP,
                 ACTION_HINT_BELOW);
    // Both actions are made disabled; only _norm_update_buttons() enables them.
    _norm_btn = _btn(
        page.frame(), _("norm_btn_normalize"), [this] { _start_norm(); }, QStringLiteral("Primary"), false);
    _analyse_btn = _btn(
        page.frame(), _("norm_btn_analyse"), [this] { _start_analyse(); }, QStringLiteral("Secondary"),
        false);
    _norm_btn->setObjectName(QStringLiteral("norm_btn"));
    _analyse_btn->setObjectName(QStringLiteral("analyse_btn"));
    page.row({_norm_btn, _analyse_btn}, ACTION_GAP);
    page.finish();
}

void NormScreen::job_started() {
    for (QPushButton* b : _norm_src_btns) b->setEnabled(false);
    // Both pointers are null until the screen is built, hence the check; the list of pick buttons
    // is simply empty then.
    for (QPushButton* b : {_norm_btn, _analyse_btn})
        if (b) b->setEnabled(false);
}

// The pick buttons come back unconditionally, the actions only if files and folder allow it.
// _norm_update_buttons() asks job_running(), so the application must already report no job here,
// or both actions would stay disabled.
void NormScreen::job_ended() {
    for (QPushButton* b : _norm_src_btns) b->setEnabled(true);
    _norm_update_buttons();
}

void NormScreen::_reset_norm_params() {
    // The same values as the initial ones of the two fields in the class; change them together.
    _lufs_var.set(QStringLiteral("-14.0"));
    _peak_var.set(QStringLiteral("-1.0"));
}

void NormScreen::_norm_pick_files() {
    if (auto files = ask_files(&app(), _("norm_pick_files_title"), norm_file_filter())) {
        // A new choice replaces the earlier list rather than adding to it; a cancelled dialog
        // leaves list, text and buttons as they were.
        _norm_files = *files;
        _norm_refresh_src();
    }
}

void NormScreen::_norm_pick_folder() {
    if (auto dir = ask_dir(&app(), _("norm_pick_folder_title"))) {
        _norm_files = norm_folder_files(*dir);
        _norm_refresh_src();
    }
}

void NormScreen::_norm_refresh_src() {
    set_text(_norm_src_lbl, norm_source_text(_norm_files));
    _norm_update_buttons();
}

void NormScreen::_norm_pick_dst() {
    if (auto dir = ask_dir(&app(), _("norm_btn_pick_dst").trimmed())) {
        _norm_dst = *dir;
        set_text(_norm_dst_lbl, *dir);
        _norm_update_buttons();
    }
}

// The folder is stored before _norm_refresh_src() because that call ends by computing the buttons
// from both files and folder. The two labels exist only once the screen has been built.
void NormScreen::set_sources(const QStringList& files, const QString& dst) {
    _norm_files = files;
    _norm_dst = dst;
    set_text(_norm_dst_lbl, dst);
    _norm_refresh_src();
}

// Normalize needs files, a folder and no running job; Analyse writes to no chosen folder and needs
// ffmpeg instead. With three files and no folder, Analyse can be on while Normalize is off.
void NormScreen::_norm_update_buttons() {
    const bool files = !_norm_files.isEmpty();
    const bool idle = !app().job_running();
    if (_norm_btn) _norm_btn->setEnabled(files && !_norm_dst.isEmpty() && idle);
    if (_analyse_btn) _analyse_btn->setEnabled(files && idle && _norm_ff);
}

std::optional<LoudnessParams> NormScreen::_norm_read_params() {
    // "nan", "inf" and "1e999" are as unreadable as "abc"
    std::optional<LoudnessParams> p = read_loudness_params(_lufs_var.get(), _peak_var.get());
    if (!p) {
        app()._log_clear();
        app()._log_append(_("log_invalid_params"));
    }
    return p;
}

// Repeats the conditions of the button, so a direct call without files or folder, or during a job,
// does nothing. Unreadable numbers end it after the log message, before any question is asked.
void NormScreen::_start_norm() {
    if (app().job_running() || _norm_files.isEmpty() || _norm_dst.isEmpty()) return;
    const std::optional<LoudnessParams> p = _norm_read_params();
    if (!p) return;
    // One copy serves both the overwrite check and the job, so the list the user confirmed is the
    // list that gets processed.
    const QStringList files = _norm_files;
    if (norm_overwrites_sources(files, _norm_dst) &&
        !dialogs().warning_ok_cancel(&app(), _("norm_dlg_overwrite_title"), _("norm_dlg_overwrite_msg")))
        return;
    // Comes after the question, so a refused overwrite creates no folder. mkpath() also succeeds
    // when the folder already exists.
    if (!QDir().mkpath(_norm_dst)) return;
    const AudioJob job = norm_job(files, _norm_dst, p->target_lufs, p->max_true_peak);
    app()._run(job.files, job.process, job.header, job.footer);
}

void NormScreen::_start_analyse() {
    if (app().job_running() || _norm_files.isEmpty()) return;
    const std::optional<LoudnessParams> p = _norm_read_params();
    if (!p) return;
    const AudioJob job = analyse_job(_norm_files, p->target_lufs, p->max_true_peak);
    app()._run(job.files, job.process, job.header, job.footer);
}

} // namespace sorvane
