#pragma once
// The Batch & Export screen: a board of cards, one per operation over all loaded files.
// The board holds the controls and their settings; the operations behind the buttons are
// filled in by the batch tools. The content scrolls by the mouse wheel only, through a
// clipping frame without a scroll bar.
#include "core/audio/replaygain.h"
#include "core/library/batch.h"
#include "core/library/exports.h"
#include "screens/screen.h"
#include "shell/vars.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <map>
#include <vector>

class QEvent;
class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;
class QRadioButton;
class QWidget;

class QVBoxLayout;

namespace sorvane {

// Field labels of "Batch Set Field" (German in every language) and their tag keys; the
// first is the drop-down's initial value. The batch tools' table, under the board's name.
inline const std::vector<BatchFieldDef>& _BATCH_FIELDS() {
    return batch_fields();
}

class BatchScreen : public Screen {
public:
    explicit BatchScreen(App& app);
    ~BatchScreen() override;
    void build(QWidget* parent) override { _build_batch_tab(parent); }
    // What runs whenever the screen is shown, once the UI thread is idle (the builder sets
    // the board's placing; tests count the calls).
    void set_refresh(std::function<void()> fn) { _batch_refresh = std::move(fn); }
    void shown() override {
        if (_batch_refresh) _batch_refresh();
    }

    void _build_batch_tab(QWidget* parent);
    // The status line, the clipping frame with its scroll bar, and the content they move.
    void _build_batch_frame(QWidget* parent);
    // The cards' contents, each into its section of the board.
    void _build_online_card(QVBoxLayout* b);
    void _build_analyse_card(QVBoxLayout* b);
    void _build_rename_card(QVBoxLayout* b);
    void _build_set_field_card(QVBoxLayout* b);
    void _build_auto_sort_card(QVBoxLayout* b);
    void _build_exports_card(QVBoxLayout* b);
    QPushButton* _batch_small_btn(const char* key, void (BatchScreen::*op)(), const char* name,
                                  const QString& style);

    // The file panel's full refresh calls this after the loaded files changed: the status
    // text and the twelve batch buttons follow the number of loaded files.
    void _batch_files_changed();
    // Loading files empties the rename history (and so disables its undo button).
    void _batch_clear_rename_undo();
    void _batch_update_undo();
    // The twelve buttons that need loaded files.
    QList<QPushButton*> _batch_buttons() const;
    // A running operation holds buttons disabled under its name; a button comes back only
    // when no running operation holds it any more, as its own rule says (batch buttons
    // with loaded files, the editor's with a file open). The full refresh never enables a
    // held button.
    void _batch_hold(const QString& operation, const QList<QPushButton*>& buttons);
    void _batch_release(const QString& operation);
    void hold(const QString& operation, const BoardHold& what) override {
        _batch_hold(operation, what.buttons);
    }
    void release(const QString& operation) override { _batch_release(operation); }
    void report(const QString& text) override { _batch_status_var.set(text); }
    bool _batch_is_held(const QPushButton* button) const;
    // The export buttons and the CSV import, in the board's order (always enabled).
    QList<QPushButton*> _batch_export_buttons() const;
    // The board's button of an export format.
    QPushButton* export_button(ExportKind kind) const { return _batch_format_btns.at(kind); }

    // Scrolling: the content at vertical position -offset inside the clipping frame.
    void _batch_place();
    // One wheel event's delta (120 = one notch away from the user).
    void _batch_on_wheel(int delta);
    int _batch_offset() const { return offset_; }
    // Pixels one wheel notch moves the content.
    static constexpr int WHEEL_STEP = 20;

    // ---- operations of the buttons
    // Online tagging and cover search (screens/batch_online.cpp)
    void _id3_tag_all();
    void _id3_cover_all();
    // Tag tools, organisation, Camelot wheel (screens/batch_tag_tools.cpp)
    void _id3_analyse_all();
    void _id3_batch_rename();
    void _id3_batch_rename_undo();
    void _id3_batch_set();
    void _id3_genre_normalize();
    void _id3_auto_sort();
    void _id3_camelot_wheel();
    void _id3_harmonic_sort();
    void _id3_find_dupes();
    // Loudness tools, CSV and DJ-software exports (screens/batch_exports.cpp)
    void _id3_calc_replaygain();
    void _id3_lufs_compare();
    // Any export format: save dialog, build, atomic write, report; the named ones are its
    // formats' buttons' handlers.
    void _batch_export(ExportKind kind);
    void _id3_csv_export() { _batch_export(ExportKind::Csv); }
    void _id3_csv_import();
    void _id3_rekordbox_export() { _batch_export(ExportKind::Rekordbox); }
    void _id3_traktor_export() { _batch_export(ExportKind::Traktor); }
    void _id3_serato_export() { _batch_export(ExportKind::Serato); }

    // ---- state of the tools
    // Camelot wheel windows opened and not yet closed.
    const QList<QPointer<QWidget>>& camelot_windows() const { return _camelot_windows; }
    // Buttons a loudness run disables, enabled again at its end when files are loaded.
    QList<QPushButton*> _id3_rg_buttons() const;
    QList<QPushButton*> _id3_lufs_buttons() const;
    // The records of the last platform comparison (file name, loudness or NaN).
    const std::vector<LoudnessRecord>& lufs_results() const { return _id3_lufs_results; }
    // The rename history, one step per rename run, newest last: (present path, earlier
    // path) pairs. A step added here enables the undo button at its next update.
    const RenameUndoStack& rename_undo() const { return _id3_rename_undo_stack; }
    void add_rename_step(const RenamePairs& step) { _id3_rename_undo_stack.append(step); }

    // ---- settings, each bound both ways to its card's widgets
    TextVar& rename_schema() { return _id3_rename_schema_var; }
    TextVar& set_field() { return _id3_batch_set_field_var; }
    TextVar& set_value() { return _id3_batch_set_value_var; }
    TextVar& sort_schema() { return _id3_sort_schema_var; }
    TextVar& sort_mode() { return _id3_sort_move_var; } // "move" or "copy"
    // The board's status line.
    const TextVar& status() const { return _batch_status_var; }
    // The tempo range of analyse all and the editor's Analyse button (stored in the
    // settings file, chosen on the Analysis card).
    BpmRange _batch_bpm_range() const { return bpm_range_; }

private:
    // Runs whenever the screen is shown (see set_refresh).
    std::function<void()> _batch_refresh;

    // ---- state of the tag tools
    QList<QPointer<QWidget>> _camelot_windows;

    // ---- state of the loudness tools and exports
    std::vector<LoudnessRecord> _id3_lufs_results;

    // ---- settings
    TextVar _batch_status_var;
    TextVar _id3_rename_schema_var{QStringLiteral("{artist} - {title}")};
    TextVar _id3_batch_set_field_var;
    TextVar _id3_batch_set_value_var;
    TextVar _id3_sort_schema_var{QStringLiteral("{genre}/{artist}")};
    TextVar _id3_sort_move_var{QStringLiteral("move")};
    RenameUndoStack _id3_rename_undo_stack;

    // ---- widgets
    QLabel* _batch_status_lbl = nullptr;
    QWidget* _batch_canvas = nullptr; // the clipping frame
    QWidget* _batch_cw = nullptr;     // the content inside it
    QLabel* _batch_rename_tokens_lbl = nullptr;
    QLabel* _batch_sort_tokens_lbl = nullptr;
    QLineEdit* _batch_rename_entry = nullptr;
    QComboBox* _batch_set_field_box = nullptr;
    QLineEdit* _batch_set_value_entry = nullptr;
    QLineEdit* _batch_sort_entry = nullptr;
    QRadioButton* _batch_move_radio = nullptr;
    QRadioButton* _batch_copy_radio = nullptr;
    QPushButton* _id3_tag_all_btn = nullptr;
    QPushButton* _id3_cover_all_btn = nullptr;
    QPushButton* _id3_analyse_all_btn = nullptr;
    QPushButton* _id3_rg_btn = nullptr;
    QPushButton* _id3_lufs_compare_btn = nullptr;
    QPushButton* _id3_rename_btn = nullptr;
    QPushButton* _id3_rename_undo_btn = nullptr;
    QPushButton* _id3_batch_set_btn = nullptr;
    QPushButton* _id3_genre_norm_btn = nullptr;
    QPushButton* _id3_auto_sort_btn = nullptr;
    QPushButton* _id3_csv_export_btn = nullptr;
    QPushButton* _id3_csv_import_btn = nullptr;
    QPushButton* _id3_rekordbox_btn = nullptr;
    QPushButton* _id3_traktor_btn = nullptr;
    QPushButton* _id3_serato_btn = nullptr;
    QPushButton* _id3_camelot_btn = nullptr;
    QPushButton* _id3_harmonic_sort_btn = nullptr;
    QPushButton* _id3_dupes_btn = nullptr;

    // the export formats' buttons, by format; the named ones above are among them
    std::map<ExportKind, QPushButton*> _batch_format_btns;
    QList<QPushButton*> _batch_export_row;
    // An operation's result: in the editor's status line and in the board's own.
    void _batch_report(const QString& text);
    std::map<QString, QList<QPushButton*>> held_; // by operation
    QObject ctx_;                                 // the connections to the loaded files end with the screen
    BpmRange bpm_range_;
    QComboBox* bpm_range_box_ = nullptr;
    class Filter;
    bool is_current() const;
    bool on_event(QObject* obj, QEvent* ev);
    Filter* filter_ = nullptr;
    int offset_ = 0;
    int wheel_rest_ = 0; // delta not yet turned into whole notches
    bool placing_ = false;
    bool retry_pending_ = false;
};

} // namespace sorvane
