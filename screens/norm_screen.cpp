// The Normalization screen: files or a folder, an output folder, target loudness and
// peak ceiling; normalization or analysis as jobs of the runner.
#include "app/app.h"
#include "app/dialogs.h"
#include "app/i18n.h"
#include "app/style.h"
#include "screens/screen_widgets.h"
#include "audio/audio_jobs.h"
#include "audio/ffmpeg.h"
#include "audio/formats.h"

#include <QDir>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace sorvane {


void App::_build_norm_tab_merged(QWidget* parent) {
    // header bar and its accent line
    auto* header = new QWidget(parent);
    set_bg(header, CARD);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(20, 10, 20, 10);
    hl->setSpacing(0);
    hl->addWidget(text_label(header, _("tab_norm"), 20, true, TEXT, CARD), 0, Qt::AlignVCenter);
    hl->addSpacing(20);
    hl->addWidget(text_label(header, _("norm_formats_hint"), 14, false, MUTED, CARD), 0, Qt::AlignVCenter);
    hl->addStretch(1);
    parent->layout()->addWidget(header);
    auto* line = new QWidget(parent);
    set_bg(line, ACCENT);
    line->setFixedHeight(2);
    parent->layout()->addWidget(line);
    _build_norm_tab(parent);
}

void App::_build_norm_tab(QWidget* parent) {
    _norm_ff = !FFMPEG.isEmpty();
    const TimelineLayout tl = _build_timeline_layout(parent, _("tab_norm"), QString(), {_("norm_sidebar_step")});
    QWidget* step = tl.steps[0];

    // a small window still reaches everything
    auto* scroll = new QScrollArea(step);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; }").arg(QLatin1String(BG)));
    step->layout()->addWidget(scroll);
    auto* frame = new QWidget();
    set_bg(frame, BG);
    scroll->setWidget(frame);
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(28, 24, 28, 24);
    col->setSpacing(0);
    col->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    const auto hint = [&](const QString& text, int above, int below) {
        col->addSpacing(above);
        QLabel* l = text_label(frame, text, 16, false, MUTED, BG, true);
        col->addWidget(l);
        col->addSpacing(below);
        return l;
    };

    col->addWidget(text_label(frame, _("norm_section_select"), 22, true, TEXT, BG));
    QString first_hint = _("norm_hint_original");
    if (!_norm_ff) first_hint += QStringLiteral("\n\n") + _FFMPEG_HINT;
    _norm_hint_lbl = hint(first_hint, 6, 20);

    // source box
    QVBoxLayout* src = framed_box(frame, col);
    QWidget* src_inner = src->parentWidget();
    _norm_src_lbl = text_label(src_inner, _("norm_src_no_files"), 17, false, MUTED, SURFACE, true);
    src->addWidget(_norm_src_lbl);
    src->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    QPushButton* pick_files = _btn(src_inner, _("norm_btn_pick_files"), [this] { _norm_pick_files(); });
    QPushButton* pick_folder = _btn(src_inner, _("norm_btn_pick_folder"), [this] { _norm_pick_folder(); });
    QPushButton* pick_dst = _btn(src_inner, _("norm_btn_pick_dst"), [this] { _norm_pick_dst(); });
    for (QPushButton* b : {pick_files, pick_folder, pick_dst}) {
        row->addWidget(b);
        _all_src_btns.append(b);
    }
    pick_files->setObjectName(QStringLiteral("norm_pick_files"));
    pick_folder->setObjectName(QStringLiteral("norm_pick_folder"));
    pick_dst->setObjectName(QStringLiteral("norm_pick_dst"));
    row->addStretch(1);
    src->addLayout(row);
    src->addSpacing(8);
    _norm_dst_lbl = text_label(src_inner, _("norm_dst_no_folder"), 16, false, MUTED, SURFACE, true);
    src->addWidget(_norm_dst_lbl);
    col->addSpacing(16);

    // parameters
    col->addSpacing(8);
    col->addWidget(text_label(frame, _("norm_section_params"), 22, true, TEXT, BG));
    hint(_("norm_params_hint"), 6, 20);
    QVBoxLayout* params = framed_box(frame, col);
    QWidget* params_inner = params->parentWidget();
    auto* prow = new QHBoxLayout();
    prow->setSpacing(0);
    const auto column = [&](const QString& caption, TextVar& var, const QString& unit, const char* name) {
        auto* c = new QVBoxLayout();
        c->setSpacing(0);
        c->addWidget(text_label(params_inner, caption, 17, false, MUTED, SURFACE));
        c->addSpacing(6);
        auto* er = new QHBoxLayout();
        er->setSpacing(0);
        auto* edit = new QLineEdit(params_inner);
        edit->setObjectName(QLatin1String(name));
        edit->setFont(ui_font(16 + _FS));
        edit->setFixedWidth(QFontMetrics(edit->font()).horizontalAdvance(QLatin1Char('0')) * 8 + 16);
        bind(var, edit);
        er->addWidget(edit);
        er->addWidget(text_label(params_inner, unit, 17, false, MUTED, SURFACE), 0, Qt::AlignVCenter);
        er->addStretch(1);
        c->addLayout(er);
        prow->addLayout(c);
        prow->addSpacing(48);
    };
    column(_("param_target_lufs"), _lufs_var, QStringLiteral(" LUFS"), "norm_lufs");
    column(_("param_max_peak"), _peak_var, QStringLiteral(" dBTP"), "norm_peak");
    auto* reset_col = new QVBoxLayout();
    reset_col->addSpacing(16);
    reset_col->addWidget(_btn(params_inner, _("param_reset"), [this] { _reset_norm_params(); }, QStringLiteral("Ghost")));
    reset_col->addStretch(1);
    prow->addLayout(reset_col);
    prow->addStretch(1);
    params->addLayout(prow);
    col->addSpacing(16);

    // actions
    col->addSpacing(8);
    col->addWidget(text_label(frame, _("norm_section_action"), 22, true, TEXT, BG));
    hint(_("norm_action_hint", {{"lufs", TARGET_LUFS}, {"peak", MAX_TRUE_PEAK}}), 6, 24);
    auto* arow = new QHBoxLayout();
    arow->setSpacing(12);
    _norm_btn = _btn(frame, _("norm_btn_normalize"), [this] { _start_norm(); }, QStringLiteral("Primary"), false);
    _analyse_btn = _btn(frame, _("norm_btn_analyse"), [this] { _start_analyse(); }, QStringLiteral("Secondary"), false);
    _norm_btn->setObjectName(QStringLiteral("norm_btn"));
    _analyse_btn->setObjectName(QStringLiteral("analyse_btn"));
    arow->addWidget(_norm_btn);
    arow->addWidget(_analyse_btn);
    arow->addStretch(1);
    col->addLayout(arow);
    col->addStretch(1);    // a short window scrolls rather than squeezing the buttons
    for (QPushButton* b : frame->findChildren<QPushButton*>()) b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void App::_reset_norm_params() {
    _lufs_var.set(QStringLiteral("-14.0"));
    _peak_var.set(QStringLiteral("-1.0"));
}

void App::_norm_pick_files() {
    const QStringList files = dialogs().open_files(this, _("norm_pick_files_title"), norm_file_filter());
    if (files.isEmpty()) return;
    _norm_files = files;
    _norm_refresh_src();
}

void App::_norm_pick_folder() {
    const QString dir = dialogs().existing_dir(this, _("norm_pick_folder_title"));
    if (dir.isEmpty()) return;
    _norm_files = norm_folder_files(dir);
    _norm_refresh_src();
}

void App::_norm_refresh_src() {
    if (_norm_src_lbl) {
        _norm_src_lbl->setText(norm_source_text(_norm_files));
        fit_height(_norm_src_lbl);
    }

    _norm_update_buttons();
}

void App::_norm_pick_dst() {
    const QString dir = dialogs().existing_dir(this, _("norm_btn_pick_dst").trimmed());
    if (dir.isEmpty()) return;
    _norm_dst = dir;
    if (_norm_dst_lbl) {
        _norm_dst_lbl->setText(dir);
        fit_height(_norm_dst_lbl);
    }

    _norm_update_buttons();
}

void App::_norm_update_buttons() {
    const bool files = !_norm_files.isEmpty();
    if (_norm_btn) _norm_btn->setEnabled(files && !_norm_dst.isEmpty() && !_running);
    if (_analyse_btn) _analyse_btn->setEnabled(files && !_running && _norm_ff);
}

bool App::_norm_read_params(double& target, double& ceiling) {
    const std::optional<double> t = parse_param(_lufs_var.get());
    const std::optional<double> c = parse_param(_peak_var.get());
    if (!t || !c) {
        _log_clear();
        _log_append(_("log_invalid_params"));
        return false;
    }
    target = *t;
    ceiling = *c;
    return true;
}

void App::_start_norm() {
    if (_running || _norm_files.isEmpty() || _norm_dst.isEmpty()) return;
    double target = 0, ceiling = 0;
    if (!_norm_read_params(target, ceiling)) return;
    const QStringList files = _norm_files;
    if (norm_overwrites_sources(files, _norm_dst) &&
        !dialogs().ok_cancel(this, _("norm_dlg_overwrite_title"), _("norm_dlg_overwrite_msg")))
        return;
    if (!QDir().mkpath(_norm_dst)) return;
    const AudioJob job = norm_job(files, _norm_dst, target, ceiling);
    _run(job.files, job.process, job.header, job.footer);
}

void App::_start_analyse() {
    if (_running || _norm_files.isEmpty()) return;
    double target = 0, ceiling = 0;
    if (!_norm_read_params(target, ceiling)) return;
    const AudioJob job = analyse_job(_norm_files, target, ceiling);
    _run(job.files, job.process, job.header, job.footer);
}

} // namespace sorvane
