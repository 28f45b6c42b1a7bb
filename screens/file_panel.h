#pragma once
// The file panel at the right of the tag screens: loads audio files, filters and sorts
// them, colours them by completeness and shows statistics. It draws the loaded files
// (core/library/loaded_files.h), which the window owns, and hands them the user's loads and
// choices.
#include "core/library/loaded_files.h"
#include "core/library/panel.h"
#include "shell/vars.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <memory>
#include <unordered_set>

class QComboBox;
class QFileSystemWatcher;
class QLabel;
class QLayout;
class QLineEdit;
class QListView;
class QPushButton;
class QWidget;

namespace sorvane {

class App;
class FileListModel;
class LoadedFiles;

class FilePanel {
public:
    explicit FilePanel(App& app);
    ~FilePanel();
    FilePanel(const FilePanel&) = delete;
    FilePanel& operator=(const FilePanel&) = delete;

    // Builds the panel (a column 340 pixels wide) into `parent` and returns it, not yet placed.
    QWidget* _build_right_panel(QWidget* parent);

    // ---- operations
    // The folder is listed on a worker, then loaded.
    void _id3_pick_folder_action();
    void _id3_pick_files_action();
    // The user loaded files (folder, file dialog, program arguments).
    void _id3_load_picked(const QStringList& files);
    void _id3_refresh_src();
    // Rebuilds the list box from the index: filter, sort, rows, colours, statistics.
    void _id3_apply_filter_sort();
    void _id3_colorize_list();
    void _id3_update_stats();
    // Full refresh after the loaded files were replaced: the list under its filter and sort
    // and the statistics (the editor, the board and File info follow the same announcement).
    void _id3_populate_list();
    // Up and Down in the list: moves the selection and opens the row in the editor.
    // Returns whether the key was handled (the list's own handling is then suppressed).
    bool _id3_on_key_nav(int key);
    // A row was chosen (click, selection change or key); the editor opens the selected row.
    void _id3_on_select();
    // The index reported changed entries (UI thread): only the affected rows are redrawn,
    // unless the filter or the order now gives other rows.
    void _id3_entries_changed(const QStringList& paths);

    // The loaded files' folders are watched: a change there has the index re-check that
    // folder's files. Where a folder cannot be watched (a network share, the watch limit), the
    // files are re-checked by stat on use, at most once a second. Linux reports no in-place
    // write into a watched folder, so every file is also re-checked when the window becomes
    // active again (the user comes back from the program that edited them).
    QStringList watched_folders() const;
    void _id3_folder_changed(const QString& folder);
    void _id3_recheck_all();
    static constexpr int RECHECK_MS = LoadedFiles::RECHECK_MS;

    // The paths of the shown rows, top to bottom.
    QStringList shown_files() const;

    App& app() const { return app_; }

private:
    TextVar _id3_filter_var;
    TextVar _id3_sort_var;
    TextVar _id3_src_var;
    TextVar _id3_stats_var;

    QWidget* _right_panel = nullptr;
    QLabel* _id3_src_lbl = nullptr;
    QPushButton* _id3_pick_folder_btn = nullptr;
    QPushButton* _id3_pick_files_btn = nullptr;
    QLineEdit* _id3_filter_entry = nullptr;
    QComboBox* _id3_sort_box = nullptr;
    QListView* _id3_listbox = nullptr;
    FileListModel* _id3_rows = nullptr; // the shown entries, filtered and sorted
    QLabel* _id3_stats_lbl = nullptr;
    QList<QLabel*> _id3_legend; // ok, partial, missing

    // The right panel's parts, top to bottom, each with its widgets made as children of `p`.
    QLayout* source_section(QWidget* p);
    QLayout* list_area(QWidget* p);
    QLayout* stats_row(QWidget* p);
    QLayout* legend(QWidget* p);
    LoadedFiles& files() const;
    void update_stats(const Entries& all);
    // Selects the current file's row when it is shown (nothing is opened).
    void select_current();
    // Selects `row` and makes it the current one, without telling anyone.
    void select_quietly(int row);
    // Draws the changes reported so far.
    void flush_changes();
    bool all_held_in_place(const std::unordered_set<QString>& paths) const;
    void watch_folders();
    // The rows for `all` under the present filter and sort.
    Entries shown_rows(const Entries& all);
    App& app_;
    std::unique_ptr<QFileSystemWatcher> watcher_;
    QHash<QString, QStringList> folders_; // folder -> its loaded files
    QSet<QString> changed_folders_;       // reported, not yet re-checked
    QElapsedTimer last_recheck_;
    std::unordered_set<QString> changed_; // reported, not yet drawn
    // All loaded entries in the chosen order, kept while neither changes: a keystroke then
    // only filters (the filtered part of a stable order is the order of that part).
    Entries sorted_from_, sorted_all_;
    Entries stats_from_; // the entries the statistics were counted from
    bool stats_counted_ = false;
    SortOption sorted_option_ = SortOption::NameAsc;
    bool flush_queued_ = false;
    // The press under way has already opened a row through the selection change, so the
    // click that ends it must not open it a second time.
    bool opened_by_selection_ = false;
};

} // namespace sorvane
