// The Conversion screen: files or a folder, an output folder, the target format and,
// for MP3, the bitrate; one ffmpeg run per file as a job of the runner.
#include "app/app.h"
#include "app/dialogs.h"
#include "app/i18n.h"
#include "app/style.h"
#include "screens/screen_widgets.h"
#include "audio/audio_jobs.h"
#include "audio/ffmpeg.h"
#include "audio/formats.h"

#include <QButtonGroup>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace sorvane {


void App::_build_conv_tab(QWidget* parent) {
    _conv_ff = !FFMPEG.isEmpty();
    const TimelineLayout tl =
        _build_timeline_layout(parent, _("tab_conv"), _("conv_sidebar_subtitle"), {_("conv_sidebar_step")});
    QWidget* step = tl.steps[0];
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

    const auto section = [&](const QString& title, const QString& text, int above, int below) {
        col->addSpacing(above);
        col->addWidget(text_label(frame, title, 22, true, TEXT, BG));
        col->addSpacing(6);
        QLabel* l = text_label(frame, text, 16, false, MUTED, BG, true);
        col->addWidget(l);
        col->addSpacing(below);
        return l;
    };

    QString first_hint = _("conv_hint");
    if (!_conv_ff) first_hint += QStringLiteral("\n\n") + _FFMPEG_HINT;
    _conv_hint_lbl = section(_("conv_section_select"), first_hint, 0, 20);

    // source box
    QVBoxLayout* src = framed_box(frame, col);
    QWidget* src_inner = src->parentWidget();
    _conv_src_lbl = text_label(src_inner, _("conv_src_no_files"), 17, false, MUTED, SURFACE, true);
    src->addWidget(_conv_src_lbl);
    src->addSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    QPushButton* pick_files =
        _btn(src_inner, _("conv_btn_pick_files"), [this] { _conv_pick_files(); }, QStringLiteral("Secondary"), _conv_ff);
    QPushButton* pick_folder = _btn(src_inner, _("conv_btn_pick_folder"), [this] { _conv_pick_folder(); },
                                    QStringLiteral("Secondary"), _conv_ff);
    QPushButton* pick_dst =
        _btn(src_inner, _("conv_btn_pick_dst"), [this] { _conv_pick_dst(); }, QStringLiteral("Secondary"), _conv_ff);
    pick_files->setObjectName(QStringLiteral("conv_pick_files"));
    pick_folder->setObjectName(QStringLiteral("conv_pick_folder"));
    pick_dst->setObjectName(QStringLiteral("conv_pick_dst"));
    for (QPushButton* b : {pick_files, pick_folder, pick_dst}) {
        row->addWidget(b);
        _all_src_btns.append(b);
        _conv_src_btns.append(b);
    }
    row->addStretch(1);
    src->addLayout(row);
    src->addSpacing(8);
    _conv_dst_lbl = text_label(src_inner, _("conv_dst_no_folder"), 16, false, MUTED, SURFACE, true);
    src->addWidget(_conv_dst_lbl);
    col->addSpacing(16);

    // format and bitrate
    section(_("conv_section_format"), _("conv_format_hint"), 8, 20);
    QVBoxLayout* fmt = framed_box(frame, col);
    QWidget* fmt_inner = fmt->parentWidget();
    auto* frow = new QHBoxLayout();
    frow->setSpacing(0);
    frow->addWidget(text_label(fmt_inner, _("conv_format_label"), 19, false, MUTED, SURFACE));
    frow->addSpacing(18);
    auto* fgroup = new QButtonGroup(fmt_inner);
    for (const QString& name : CONV_FORMATS) {
        auto* r = new QRadioButton(name, fmt_inner);
        r->setObjectName(QStringLiteral("conv_fmt_") + name);
        r->setChecked(_conv_format_var.get() == name);
        r->setEnabled(_conv_ff);
        fgroup->addButton(r);
        connect(r, &QRadioButton::toggled, r, [this, name](bool on) {
            if (!on) return;
            _conv_format_var.set(name);
            _conv_format_changed();
        });
        frow->addWidget(r);
        frow->addSpacing(20);
        _conv_radios.append(r);
    }
    _conv_format_var.on_change([fgroup](const QString& v) {
        for (QAbstractButton* b : fgroup->buttons())
            if (b->text() == v && !b->isChecked()) b->setChecked(true);
    });
    frow->addStretch(1);
    fmt->addLayout(frow);

    _conv_br_frame = new QWidget(fmt_inner);
    _conv_br_frame->setObjectName(QStringLiteral("conv_br_frame"));
    set_bg(_conv_br_frame, SURFACE);
    auto* brow = new QHBoxLayout(_conv_br_frame);
    brow->setContentsMargins(0, 14, 0, 0);
    brow->setSpacing(0);
    brow->addWidget(text_label(_conv_br_frame, _("conv_bitrate_label"), 19, false, MUTED, SURFACE));
    brow->addSpacing(14);
    auto* bgroup = new QButtonGroup(_conv_br_frame);
    for (int br : BITRATES) {
        auto* r = new QRadioButton(QString::number(br) + QStringLiteral(" kbps"), _conv_br_frame);
        r->setObjectName(QStringLiteral("conv_br_%1").arg(br));
        r->setChecked(_bitrate.get() == br);
        r->setEnabled(_conv_ff);
        bgroup->addButton(r, br);
        connect(r, &QRadioButton::toggled, r, [this, br](bool on) {
            if (on) _bitrate.set(br);
        });
        brow->addWidget(r);
        brow->addSpacing(10);
        _conv_radios.append(r);
    }
    _bitrate.on_change([bgroup](const int& v) {
        if (QAbstractButton* b = bgroup->button(v); b && !b->isChecked()) b->setChecked(true);
    });
    brow->addStretch(1);
    fmt->addWidget(_conv_br_frame);
    col->addSpacing(16);

    // convert
    section(_("conv_section_convert"), _("conv_convert_hint"), 8, 24);
    _conv_btn = _btn(frame, _("conv_btn_convert"), [this] { _start_conv(); }, QStringLiteral("Primary"), false);
    _conv_btn->setObjectName(QStringLiteral("conv_btn"));
    auto* crow = new QHBoxLayout();
    crow->addWidget(_conv_btn);
    crow->addStretch(1);
    col->addLayout(crow);
    col->addStretch(1);
    _conv_format_changed();    // a short window scrolls rather than squeezing the buttons
    for (QPushButton* b : frame->findChildren<QPushButton*>()) b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}

void App::_conv_format_changed() {
    if (!_conv_br_frame) return;
    const bool mp3 = _conv_format_var.get() == QLatin1String("MP3");
    if (mp3 && _conv_br_frame->isHidden())
        // shown again, it stands closer to the format row
        _conv_br_frame->layout()->setContentsMargins(0, 8, 0, 0);
    _conv_br_frame->setVisible(mp3);
}

void App::_conv_pick_files() {
    const QStringList files = dialogs().open_files(this, _("conv_dlg_pick_audio"), conv_file_filter());
    if (files.isEmpty()) return;
    _conv_files = files;
    _conv_refresh_src();
}

void App::_conv_pick_folder() {
    const QString dir = dialogs().existing_dir(this, _("conv_dlg_pick_folder"));
    if (dir.isEmpty()) return;
    _conv_files = conv_folder_files(dir);
    _conv_refresh_src();
}

void App::_conv_refresh_src() {
    if (_conv_src_lbl) {
        _conv_src_lbl->setText(conv_source_text(_conv_files));
        fit_height(_conv_src_lbl);
    }

    _conv_update_buttons();
}

void App::_conv_pick_dst() {
    const QString dir = dialogs().existing_dir(this, _("conv_dlg_pick_dst"));
    if (dir.isEmpty()) return;
    _mp3_dst = dir;
    if (_conv_dst_lbl) {
        _conv_dst_lbl->setText(dir);
        fit_height(_conv_dst_lbl);
    }

    _conv_update_buttons();
}

void App::_conv_update_buttons() {
    if (_conv_btn) _conv_btn->setEnabled(_conv_ff && !_conv_files.isEmpty() && !_mp3_dst.isEmpty() && !_running);
}

void App::_start_conv() {
    if (_running || _conv_files.isEmpty() || _mp3_dst.isEmpty() || !_conv_ff) return;
    const QString fmt = _conv_format_var.get();
    const QStringList files = _conv_files;
    if (conv_overwrites_sources(files, _mp3_dst, fmt) &&
        !dialogs().ok_cancel(this, _("conv_dlg_overwrite_title"), _("conv_dlg_overwrite_msg", {{"fmt", fmt}})))
        return;
    if (!QDir().mkpath(_mp3_dst)) return;
    const AudioJob job = conv_job(files, _mp3_dst, fmt, _bitrate.get());
    _run(job.files, job.process, job.header, job.footer);
}

} // namespace sorvane
