#pragma once
// The Normalization screen: files or a folder, an output folder, target loudness and
// peak ceiling; normalization or analysis as jobs of the runner.
#include "screens/kit.h"
#include "screens/screen.h"
#include "shell/vars.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace sorvane {

struct LoudnessParams;

class NormScreen : public Screen {
public:
    using Screen::Screen;
    ~NormScreen() override;
    void build(QWidget* parent) override { _build_norm_tab_merged(parent); }
    void job_started() override;
    void job_ended() override;

    void _build_norm_tab_merged(QWidget* parent);
    void _build_norm_tab(QWidget* parent);
    void _reset_norm_params();
    void _start_norm();
    void _start_analyse();
    void _norm_pick_files();
    void _norm_pick_folder();
    void _norm_pick_dst();
    void _norm_refresh_src();
    void _norm_update_buttons();
    // Both fields as numbers, or nothing after logging `log_invalid_params`.
    std::optional<LoudnessParams> _norm_read_params();

    // The files and output folder as if both were picked: their texts and the buttons
    // follow.
    void set_sources(const QStringList& files, const QString& dst);
    const QStringList& source_files() const { return _norm_files; }
    // The fields target loudness and peak ceiling, bound both ways to their entries.
    TextVar& lufs() { return _lufs_var; }
    TextVar& peak() { return _peak_var; }

private:
    QStringList _norm_files;
    QString _norm_dst; // empty = none chosen
    TextVar _lufs_var{QStringLiteral("-14.0")};
    TextVar _peak_var{QStringLiteral("-1.0")};
    QPushButton* _norm_btn = nullptr;
    QPushButton* _analyse_btn = nullptr;
    bool _norm_ff = false; // ffmpeg found, read when the screen is built
    std::unique_ptr<SourceBox> _norm_src;
    QLabel* _norm_src_lbl = nullptr;
    QLabel* _norm_dst_lbl = nullptr;
    QLabel* _norm_hint_lbl = nullptr;
    QList<QPushButton*> _norm_src_btns; // the three pick buttons
};

} // namespace sorvane
