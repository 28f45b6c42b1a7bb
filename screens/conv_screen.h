#pragma once
// The Conversion screen: files or a folder, an output folder, the target format and, for
// MP3, the bitrate; one ffmpeg run per file as a job of the runner.
#include "screens/kit.h"
#include "screens/screen.h"
#include "shell/vars.h"

#include <QStringList>
#include <memory>

namespace sorvane {

class ConvScreen : public Screen {
public:
    using Screen::Screen;
    ~ConvScreen() override;
    void build(QWidget* parent) override { _build_conv_tab(parent); }
    void job_started() override;
    void job_ended() override;

    void _build_conv_tab(QWidget* parent);
    void _conv_format_changed();
    void _start_conv();
    void _conv_pick_files();
    void _conv_pick_folder();
    void _conv_pick_dst();
    void _conv_refresh_src();
    void _conv_update_buttons();

    // The files and output folder as if both were picked: their texts and the button
    // follow.
    void set_sources(const QStringList& files, const QString& dst);
    const QStringList& source_files() const { return _conv_files; }
    // The target format ("MP3", "WAV", ...) and the MP3 bitrate, bound both ways to their
    // radio buttons.
    TextVar& format() { return _conv_format_var; }
    IntVar& bitrate() { return _bitrate; }

private:
    QStringList _conv_files;
    QString _mp3_dst; // empty = none chosen
    TextVar _conv_format_var{QStringLiteral("MP3")};
    IntVar _bitrate{320};
    QPushButton* _conv_btn = nullptr;
    QWidget* _conv_br_frame = nullptr;
    bool _conv_ff = false; // ffmpeg found, read when the screen is built
    std::unique_ptr<SourceBox> _conv_src;
    QLabel* _conv_src_lbl = nullptr;
    QLabel* _conv_dst_lbl = nullptr;
    QLabel* _conv_hint_lbl = nullptr;
    QList<QPushButton*> _conv_src_btns; // the three pick buttons
    QList<QWidget*> _conv_radios;
};

} // namespace sorvane
