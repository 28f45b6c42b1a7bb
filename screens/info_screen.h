#pragma once
// The File info screen: the technical data of every loaded file in a sortable table,
// built from the library index (only entries whose files changed are read again).
#include "core/library/panel.h"
#include "screens/info_table_model.h"
#include "screens/screen.h"
#include "shell/vars.h"

#include <QObject>
#include <QStringList>

class QLabel;
class QTreeView;

namespace sorvane {

class InfoScreen : public Screen {
public:
    explicit InfoScreen(App& app);
    void build(QWidget* parent) override { _build_info_tab(parent); }
    void shown() override;

    void _build_info_tab(QWidget* parent);
    // Rebuilds all rows from the loaded files and applies the remembered sort again.
    void _info_refresh();
    // Sorts by `column`; a heading click toggles the direction.
    void _info_sort(int column, bool toggle);
    // The index reported changed entries: rebuild now when visible, else when next shown.
    void _info_entries_changed();

private:
    QTreeView* _info_tree = nullptr;
    InfoTableModel* _info_model = nullptr; // the rows in table order
    QLabel* _info_status_lbl = nullptr;
    InfoSortState _info_sort_state;
    TextVar _info_status_var;
    void show_headings();
    bool stale_ = false;
    bool refresh_queued_ = false;
    QObject ctx_; // the connections to the loaded files end with the screen
};

} // namespace sorvane
