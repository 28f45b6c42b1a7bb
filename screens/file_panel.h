#pragma once
// The file panel at the right of the tag screens: loads audio files, filters and sorts
// them, colours them by completeness and shows statistics. Its list of loaded files is the
// one collection the ID3 tags, Batch & Export and File info screens work on; the window
// hands it out through App::loaded_files().
#include "app/vars.h"

#include <QList>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QWidget;

namespace sorvane {

class App;

// Catalogue keys of the sort options, in the order the drop-down offers them.
const QStringList& sort_option_keys();

class FilePanel {
public:
    explicit FilePanel(App& app);
    FilePanel(const FilePanel&) = delete;
    FilePanel& operator=(const FilePanel&) = delete;

    // Builds the panel (a column 340 pixels wide) into `parent` and returns it, not yet placed.
    QWidget* _build_right_panel(QWidget* parent);

    // ---- operations, filled in with the library index
    void _id3_pick_folder_action() {}
    void _id3_pick_files_action() {}
    void _id3_apply_filter_sort() {}
    // Full refresh after the loaded files changed. So far it tells the Batch & Export board
    // (buttons and status); the list, the editor, File info and the statistics join it
    // with the library index.
    void _id3_populate_list();

    // ---- state
    QStringList _id3_files;    // loaded, in load order
    QStringList _id3_filtered; // shown; row i of the list is entry i
    TextVar _id3_filter_var;
    TextVar _id3_sort_var;
    TextVar _id3_src_var;
    TextVar _id3_stats_var;

    // ---- widgets
    QWidget* _right_panel = nullptr;
    QLabel* _id3_src_lbl = nullptr;
    QPushButton* _id3_pick_folder_btn = nullptr;
    QPushButton* _id3_pick_files_btn = nullptr;
    QLineEdit* _id3_filter_entry = nullptr;
    QComboBox* _id3_sort_box = nullptr;
    QListWidget* _id3_listbox = nullptr;
    QLabel* _id3_stats_lbl = nullptr;
    QList<QLabel*> _id3_legend; // ok, partial, missing

    App& app() const { return app_; }

private:
    App& app_;
};

} // namespace sorvane
