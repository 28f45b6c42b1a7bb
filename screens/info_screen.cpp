#include "screens/info_screen.h"

#include "core/i18n.h"
#include "core/library/loaded_files.h"
#include "screens/kit.h"
#include "shell/app.h"
#include "shell/style.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

namespace sorvane {

void InfoScreen::_build_info_tab(QWidget* parent) {
    auto* pane = new QWidget(parent);
    set_bg(pane, BG);
    parent->layout()->addWidget(pane);
    auto* col = new QVBoxLayout(pane);
    col->setContentsMargins(28, 24, 28, 24);
    col->setSpacing(0);

    auto* head = new QHBoxLayout();
    head->setSpacing(0);
    head->addWidget(text_label(pane, _("tab_info"), 22, true, TEXT));
    head->addSpacing(24);
    _info_status_var.set(_("info_status_hint"));
    _info_status_lbl = text_label(pane, QString(), 16, false, MUTED);
    _info_status_lbl->setObjectName(QStringLiteral("info_status_lbl"));
    bind(_info_status_var, _info_status_lbl);
    head->addWidget(_info_status_lbl);
    head->addStretch(1);
    // wraps onto a second line where the window is too narrow for the whole hint
    QLabel* sort_hint = text_label(pane, _("info_sort_hint"), 15, false, MUTED);
    sort_hint->setWordWrap(true);
    sort_hint->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sort_hint->setMinimumWidth(160);
    head->addWidget(sort_hint, 1);
    col->addLayout(head);
    col->addSpacing(12);

    auto* frame = new QWidget(pane);
    set_bg(frame, BORDER);
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(1, 1, 1, 1);
    _info_tree = new QTreeView(frame);
    _info_tree->setObjectName(QStringLiteral("info_tree"));
    _info_model = new InfoTableModel(_info_tree);
    _info_tree->setModel(_info_model);
    _info_tree->setRootIsDecorated(false);
    _info_tree->setItemsExpandable(false);
    _info_tree->setUniformRowHeights(true);
    _info_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    _info_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _info_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _info_tree->setFrameShape(QFrame::NoFrame);
    _info_tree->setFont(ui_font(15 + _FS));
    _info_tree->setStyleSheet(QStringLiteral("QTreeView { background: %1; color: %2; }"
                                             "QTreeView::item { height: 28px; }"
                                             // a style sheet on the sections overrides the header's font
                                             "QHeaderView::section { background: %3; color: %2; "
                                             "font-weight: bold; font-size: %4px; }")
                                  .arg(QLatin1String(SURFACE), QLatin1String(TEXT), QLatin1String(CARD))
                                  .arg(15 + _FS));
    QHeaderView* header = _info_tree->header();
    header->setFont(ui_font(15 + _FS, true));
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(false);
    header->setMinimumSectionSize(50);
    header->setStretchLastSection(false);
    // a column is never narrower than its bold heading with the sort mark ("Samplerate")
    const QFontMetrics hfm(ui_font(15 + _FS, true));
    const QStringList titles = info_titles();
    for (const InfoColumnDef& def : INFO_COLUMN_DEFS) {
        const int c = def.column;
        header->resizeSection(
            c, std::max(def.width, hfm.horizontalAdvance(titles.at(c) + QStringLiteral(" ▼")) + 16));
    }
    QObject::connect(header, &QHeaderView::sectionClicked, _info_tree,
                     [this](int c) { _info_sort(c, true); });
    fl->addWidget(_info_tree);
    col->addWidget(frame, 1);
}

InfoScreen::InfoScreen(App& app) : Screen(app) {
    // File info redraws from the loaded files whenever they announce a change
    LoadedFiles* model = &app.files();
    QObject::connect(model, &LoadedFiles::replaced, &ctx_, [this] { _info_refresh(); });
    QObject::connect(model, &LoadedFiles::reordered, &ctx_, [this] { _info_refresh(); });
    QObject::connect(model, &LoadedFiles::files_moved, &ctx_, [this] { _info_refresh(); });
    QObject::connect(model, &LoadedFiles::settled, &ctx_, [this] { _info_refresh(); });
    QObject::connect(model, &LoadedFiles::entries_changed, &ctx_, [this] {
        // workers report entry by entry: once per turn of the event loop
        if (refresh_queued_) return;
        refresh_queued_ = true;
        QTimer::singleShot(0, &ctx_, [this] {
            refresh_queued_ = false;
            _info_entries_changed();
        });
    });
}

void InfoScreen::shown() {
    // the files may have changed on disk while another screen was shown
    _info_refresh();
}

void InfoScreen::_info_refresh() {
    if (!_info_tree) return;
    stale_ = false;
    const QStringList& files = app().loaded_files();
    _info_status_var.set(info_status(int(files.size())));
    // the index re-reads only files whose size or modification time changed; where the
    // folders are watched it already knows every change
    _info_model->set_rows(app().files().current_entries());
    if (_info_sort_state.column >= 0)
        _info_sort(_info_sort_state.column, false);
    else
        show_headings();
}

void InfoScreen::_info_sort(int column, bool toggle) {
    if (!_info_tree || column < 0 || column >= INFO_COLUMNS) return;
    _info_sort_state = info_sort_state(_info_sort_state, column, toggle);
    if (stale_) {
        _info_refresh(); // entries changed while hidden: sort what the files hold now
        return;
    }
    _info_model->sort_rows(column, _info_sort_state.descending);
    show_headings();
}

void InfoScreen::_info_entries_changed() {
    if (_info_tree && _info_tree->isVisible())
        _info_refresh();
    else
        stale_ = true;
}

void InfoScreen::show_headings() {
    const QStringList titles = info_titles();
    QStringList headings;
    for (int c = 0; c < INFO_COLUMNS; ++c) headings << info_heading(titles.at(c), c, _info_sort_state);
    _info_model->set_headings(headings);
}

} // namespace sorvane
