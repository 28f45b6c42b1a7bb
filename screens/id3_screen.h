#pragma once
// The ID3 tags screen: the editor panel (cover, fourteen tag fields, online source, the
// editor's buttons, status lines and the preview player). The file panel at the window's
// right (screens/file_panel.h) chooses the file it edits. The screen holds the fields and
// their save; the online lookup (screens/editor_lookup.h) and the player row
// (screens/player_bar.h) are objects of their own that it owns.
#include "core/library/editor.h"
#include "core/online/lookup.h"
#include "screens/editor_lookup.h"
#include "screens/player_bar.h"
#include "screens/screen.h"
#include "shell/vars.h"

#include <QDialog>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLayout;
class QTimer;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace sorvane {

// Side of the cover preview in pixels.
inline constexpr int COVER_PREVIEW = 128;
// The preview of a cover: the picture decoded at most `side` pixels wide and high (keeping
// its proportions, never enlarged), centred on the dark ground; null when it cannot be
// decoded. Safe on any thread.
QImage _id3_cover_preview(const QByteArray& bytes, int side = COVER_PREVIEW);

class Id3Screen : public Screen {
public:
    explicit Id3Screen(App& app);
    void build(QWidget* parent) override { _build_id3_tab(parent); }

    void _build_id3_tab(QWidget* parent);
    // The eight buttons of the editor's button row, from the left.
    QList<QPushButton*> _id3_editor_buttons() const;
    // Sets the connect buttons' texts from the stored credentials.
    void _discogs_update_auth_ui() { lookup_->discogs_update_auth_ui(); }
    void _spotify_update_auth_ui() { lookup_->spotify_update_auth_ui(); }

    // ---- the editor (screens/id3_screen.cpp)
    // Opens `path` in the editor: fields, cover, labels, player. Every open starts a new
    // editor generation; work bound to an older one is dropped when it arrives.
    void _id3_open(const QString& path);
    // Opens the current file again, fields and cover, keeping the undo history (batch runs
    // call this at their end, after taking a snapshot).
    void _id3_open_again();
    // Empties the editor (no file open).
    void _id3_clear_editor();
    // A board operation holds the editor's writes while it runs (hold() and release()).
    void hold(const QString& operation, const BoardHold& what) override;
    void release(const QString& operation) override;
    void report(const QString& text) override { _id3_status_var.set(text); }
    void closing() override { _player_shutdown(); }
    QString online_source() const override { return _id3_source_var.get(); }
    bool connect_source(const QString& name) override;
    // Pushes the fields and cover onto the undo stack (at most 20 kept).
    void _id3_snapshot();
    quint64 _id3_generation() const { return generation_; }
    void _id3_save();
    void _id3_from_filename();
    void _id3_analyse();
    void _id3_undo();
    void _id3_copy_tags();
    void _id3_paste_tags();
    void _id3_pick_cover();
    void _id3_remove_cover();
    // Makes `cover` the editor's cover and draws it (decoded scaled, off the UI thread).
    void _id3_show_cover(const Cover& cover);
    void _id3_update_camelot();
    void _id3_update_rating();
    // The change review; true when confirmed.
    bool _id3_diff_dialog(const std::vector<FieldChange>& changes, bool cover_changed);
    // Results of the analysis started for (path, generation); dropped when another file
    // was opened meanwhile.
    void _id3_analyse_done(const QString& path, quint64 generation, const QString& bpm, const QString& key);
    // The fourteen field texts as they stand in the entries.
    TagMap _id3_fields() const;
    void _id3_set_fields(const TagMap& fields);

    // ---- online lookup and connection dialogs (screens/editor_lookup.h)
    void _id3_online_lookup() { lookup_->online_lookup(); }
    void _id3_acoustid_lookup() { lookup_->acoustid_lookup(); }
    void _id3_lookup_done(const QList<LookupResult>& results, const QString& error, quint64 generation) {
        lookup_->lookup_done(results, error, generation);
    }
    void _id3_show_results(const QList<LookupResult>& results) { lookup_->show_results(results); }
    void _id3_apply_result(const LookupResult& result) { lookup_->apply_result(result); }
    void _id3_cover_fetched(const std::optional<QByteArray>& image, bool timed_out, quint64 generation) {
        lookup_->cover_fetched(image, timed_out, generation);
    }
    void _id3_lookup_countdown(const QString& key, const QString& source) { lookup_->countdown(key, source); }
    void _id3_lookup_countdown_stop() { lookup_->countdown_stop(); }
    void _discogs_auth_dialog() { lookup_->discogs_auth_dialog(); }
    void _discogs_auth_failed(const QString& msg) { lookup_->discogs_auth_failed(msg); }
    void _discogs_show_pin_dialog(const QString& token, const QString& secret) {
        lookup_->discogs_show_pin_dialog(token, secret);
    }
    void _spotify_auth_dialog() { lookup_->spotify_auth_dialog(); }
    void _acoustid_key_dialog() { lookup_->acoustid_key_dialog(); }

    // ---- preview player (screens/player_bar.h)
    void _player_toggle() { player_->toggle(); }
    void _player_stop() { player_->stop(); }
    // The editor opened `path` (empty: no file): playback stops, the next Play plays it.
    void _player_open(const QString& path) { player_->open(path); }
    // Stops playback and releases the output; the window calls this before it closes.
    void _player_shutdown() { player_->shutdown(); }
    void _player_tick() { player_->tick(); }
    void _player_update_controls() { player_->update_controls(); }

    // ---- what the window and tests read of the editor
    // The file open in the editor, empty for none.
    const QString& current_file() const { return _id3_current; }
    // What the cover area shows and a save writes.
    const Cover& cover() const { return _id3_cover; }
    // The file last handed to the player.
    const QString& player_file() const { return _id3_player_path; }
    // Steps the undo button can still take back.
    int undo_steps() const { return _id3_undo_stack.size(); }
    // An analysis runs (for this file or one open before).
    bool analysing() const { return _id3_analysing_gen != 0; }
    // The lookup status line is counting down.
    bool lookup_counting() const { return lookup_->counting(); }
    // The open file now lives at `path` (a rename moved it): the editor writes there from
    // now on; fields, cover and undo history stay as they are.
    void follow_rename(const QString& path) { _id3_current = path; }

private:
    // ---- state of the editor
    QString _id3_current;      // the file open in the editor, empty for none
    Cover _id3_cover;          // what the cover area shows and a save writes
    Cover _id3_cover_original; // as read from the file or last saved
    QPixmap _id3_cover_photo;  // the drawn preview
    UndoHistory _id3_undo_stack;
    std::optional<EditorSnapshot> _id3_clipboard;
    // Cover previews: each drawing gets a number; a decoded preview of an older one is dropped.
    quint64 _id3_cover_serial = 0;
    std::shared_ptr<std::atomic<quint64>> _id3_cover_wanted = std::make_shared<std::atomic<quint64>>(0);
    // The generation an analysis runs for, 0 for none.
    quint64 _id3_analysing_gen = 0;
    // The file last handed to the player (a batch rename may move the open file).
    QString _id3_player_path;

    // ---- the collaborators
    std::shared_ptr<EditorLookup> lookup_; // shared: its workers post back only while it exists
    std::unique_ptr<PlayerBar> player_;

    // ---- state
    std::map<QString, TextVar> _id3_vars; // one per editor field key
    TextVar _id3_status_var;
    TextVar _id3_source_var{QStringLiteral("MusicBrainz")};

    // ---- widgets
    QMap<QString, QLineEdit*> _id3_entries; // by field key
    QLabel* _id3_cover_label = nullptr;
    QPushButton* _id3_cover_pick_btn = nullptr;
    QPushButton* _id3_cover_remove_btn = nullptr;
    QLabel* _id3_camelot_lbl = nullptr;
    QLabel* _id3_rating_lbl = nullptr;
    QList<QRadioButton*> _id3_source_radios;
    QPushButton* _id3_lookup_btn = nullptr;
    QPushButton* _id3_save_btn = nullptr;
    QPushButton* _id3_from_fn_btn = nullptr;
    QPushButton* _id3_analyse_btn = nullptr;
    QPushButton* _id3_undo_btn = nullptr;
    QPushButton* _id3_copy_btn = nullptr;
    QPushButton* _id3_paste_btn = nullptr;
    QPushButton* _acoustid_lookup_btn = nullptr;
    QLabel* _id3_status_lbl = nullptr;

    // The parts of the editor box, top to bottom; each makes its widgets as children of `box`.
    QLayout* cover_column(QWidget* box);
    QLayout* field_grid(QWidget* box);
    QLayout* source_row(QWidget* box);
    QLayout* editor_button_row(QWidget* box);
    QLayout* status_row(QWidget* box);
    QLayout* player_row(QWidget* box);
    // The editor follows the loaded files: it opens the chosen file, empties itself when the
    // list is replaced, follows a move of its file and takes a rewrite by someone else.
    void follow_loaded_files();
    void follow_move();
    void take_rewrite();
    void enable_unless_held(QPushButton* b, bool on);
    quint64 generation_ = 0;
    QObject ctx_;        // the connections to the loaded files end with the screen
    TagMap fields_read_; // the fourteen fields as last read from (or saved to) the file
    std::map<QString, QList<QPushButton*>> holds_; // by operation
    QSet<QPushButton*> held_;
};

} // namespace sorvane
