#include "screens/file_panel.h"

#include "core/audio/formats.h"
#include "core/i18n.h"
#include "core/library/loaded_files.h"
#include "core/library/panel.h"
#include "screens/file_list_model.h"
#include "screens/kit.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace sorvane {

FilePanel::FilePanel(App& app) : app_(app), watcher_(std::make_unique<QFileSystemWatcher>()) {
    _id3_sort_var.set(sort_option_text(SortOption::NameAsc));
    _id3_src_var.set(_("id3_src_no_files"));
    // the panel draws the loaded files and redraws what they announce
    LoadedFiles* model = &app.files();
    QObject* ctx = watcher_.get();
    QObject::connect(model, &LoadedFiles::replaced, ctx, [this] {
        watch_folders();
        _id3_refresh_src();
        _id3_populate_list();
    });
    QObject::connect(model, &LoadedFiles::files_moved, ctx, [this] {
        watch_folders();
        _id3_refresh_src();
        _id3_apply_filter_sort();
    });
    QObject::connect(model, &LoadedFiles::reordered, ctx, [this] {
        // a new load order shows as the Camelot option (load order); setting the same
        // choice again notifies nobody, so the list is drawn in any case
        _id3_sort_var.set(sort_option_text(SortOption::Camelot));
        _id3_apply_filter_sort();
    });
    QObject::connect(model, &LoadedFiles::current_changed, ctx, [this](const QString&) { select_current(); });
    QObject::connect(model, &LoadedFiles::entries_changed, ctx,
                     [this](const QStringList& paths) { _id3_entries_changed(paths); });
    QObject::connect(model, &LoadedFiles::settled, ctx, [this] { flush_changes(); });
    QObject::connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, watcher_.get(),
                     [this](const QString& folder) { _id3_folder_changed(folder); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, watcher_.get(),
                         [this](Qt::ApplicationState s) {
                             if (s == Qt::ApplicationActive) _id3_recheck_all();
                         });
}

FilePanel::~FilePanel() = default;

LoadedFiles& FilePanel::files() const {
    return app_.files();
}

namespace {
// Sends Up and Down in the list to the panel's key navigation.
class KeyNavFilter : public QObject {
public:
    KeyNavFilter(FilePanel& panel, QObject* parent) : QObject(parent), panel_(panel) {}

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(ev)->key();
            if (key == Qt::Key_Up || key == Qt::Key_Down) return panel_._id3_on_key_nav(key);
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    FilePanel& panel_;
};

// A new mouse press on the list starts with no row opened by it.
class PressFilter : public QObject {
public:
    PressFilter(bool& opened, QObject* parent) : QObject(parent), opened_(opened) {}

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::MouseButtonPress) opened_ = false;
        return QObject::eventFilter(obj, ev);
    }

private:
    bool& opened_;
};

} // namespace

QWidget* FilePanel::_build_right_panel(QWidget* parent) {
    _right_panel = new QWidget(parent);
    _right_panel->setObjectName(QStringLiteral("right_panel"));
    set_bg(_right_panel, CARD);
    _right_panel->setFixedWidth(340);
    QWidget* p = _right_panel;
    auto* col = new QVBoxLayout(p);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // heading
    auto* head = new QHBoxLayout();
    head->setContentsMargins(14, 10, 14, 10);
    head->addWidget(text_label(p, _("id3_section_files"), 17, true, TEXT));
    col->addLayout(head);
    col->addWidget(hline(p));

    // source summary and the two load buttons
    col->addLayout(source_section(p));
    col->addSpacing(6);
    col->addWidget(hline(p));

    // filter and sort
    auto* fr = new QHBoxLayout();
    fr->setContentsMargins(8, 5, 8, 5);
    fr->setSpacing(4);
    _id3_filter_entry = new QLineEdit(p);
    _id3_filter_entry->setObjectName(QStringLiteral("id3_filter_entry"));
    _id3_filter_entry->setFont(ui_font(13 + _FS));
    bind(_id3_filter_var, _id3_filter_entry);
    fr->addWidget(_id3_filter_entry, 1);
    _id3_sort_box = new QComboBox(p);
    _id3_sort_box->setObjectName(QStringLiteral("id3_sort_box"));
    _id3_sort_box->setFont(ui_font(13 + _FS));
    for (const SortChoice& c : SORT_CHOICES) _id3_sort_box->addItem(_(QLatin1String(c.key)));
    _id3_sort_box->setMinimumContentsLength(10);
    _id3_sort_box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    bind(_id3_sort_var, _id3_sort_box);
    fr->addWidget(_id3_sort_box);
    col->addLayout(fr);
    _id3_filter_var.on_change([this](const QString&) { _id3_apply_filter_sort(); });
    _id3_sort_var.on_change([this](const QString&) { _id3_apply_filter_sort(); });

    // the list
    col->addLayout(list_area(p), 1);

    // statistics and legend
    col->addLayout(stats_row(p));
    col->addLayout(legend(p));
    return _right_panel;
}

QLayout* FilePanel::source_section(QWidget* p) {
    auto* src = new QVBoxLayout();
    src->setContentsMargins(10, 8, 10, 8);
    src->setSpacing(0);
    _id3_src_lbl = text_label(p, QString(), 13, false, MUTED);
    _id3_src_lbl->setObjectName(QStringLiteral("id3_src_lbl"));
    _id3_src_lbl->setWordWrap(true);
    _id3_src_lbl->setMaximumWidth(320);
    bind(_id3_src_var, _id3_src_lbl);
    src->addWidget(_id3_src_lbl);
    src->addSpacing(6);
    // side by side sharing the width where both texts fit, else one below the other
    // (the longer translations)
    _id3_pick_folder_btn = _sbtn(p, _("id3_btn_pick_folder"), [this] { _id3_pick_folder_action(); });
    _id3_pick_folder_btn->setObjectName(QStringLiteral("id3_pick_folder_btn"));
    _id3_pick_files_btn = _sbtn(p, _("id3_btn_pick_files"), [this] { _id3_pick_files_action(); });
    _id3_pick_files_btn->setObjectName(QStringLiteral("id3_pick_files_btn"));
    const int inner = 340 - 2 * 10;
    int widest = 0;
    for (QPushButton* b : {_id3_pick_folder_btn, _id3_pick_files_btn}) {
        b->ensurePolished();
        widest = std::max(widest, b->sizeHint().width());
    }
    const bool side_by_side = 2 * widest + 2 <= inner;
    QBoxLayout* picks = side_by_side ? static_cast<QBoxLayout*>(new QHBoxLayout())
                                     : static_cast<QBoxLayout*>(new QVBoxLayout());
    picks->setSpacing(2);
    for (QPushButton* b : {_id3_pick_folder_btn, _id3_pick_files_btn}) {
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        picks->addWidget(b, side_by_side ? 1 : 0);
    }
    src->addLayout(picks);
    return src;
}

QLayout* FilePanel::list_area(QWidget* p) {
    auto* lw = new QVBoxLayout();
    lw->setContentsMargins(2, 2, 2, 2);
    _id3_listbox = new QListView(p);
    _id3_listbox->setObjectName(QStringLiteral("id3_listbox"));
    _id3_rows = new FileListModel(_id3_listbox);
    _id3_listbox->setModel(_id3_rows);
    _id3_listbox->setFont(ui_font(14 + _FS));
    _id3_listbox->setSelectionMode(QAbstractItemView::SingleSelection);
    _id3_listbox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    _id3_listbox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _id3_listbox->setFrameShape(QFrame::NoFrame);
    _id3_listbox->setFocusPolicy(Qt::StrongFocus);
    _id3_listbox->setAttribute(Qt::WA_MacShowFocusRect, false);
    // no dotted frame around the active row
    _id3_listbox->setStyleSheet(QStringLiteral("QListView { outline: 0; }"));
    // every row is one line of the same font: the view lays out and draws only what shows
    _id3_listbox->setUniformItemSizes(true);
    _id3_listbox->installEventFilter(new KeyNavFilter(*this, _id3_listbox));
    // a click on the selected row emits no selection change but must reopen the file; a
    // click on another row changes the selection first and then clicks: it opens once
    _id3_listbox->viewport()->installEventFilter(new PressFilter(opened_by_selection_, _id3_listbox));
    QObject::connect(_id3_listbox->selectionModel(), &QItemSelectionModel::selectionChanged, _id3_listbox,
                     [this] {
                         opened_by_selection_ = true;
                         _id3_on_select();
                     });
    QObject::connect(_id3_listbox, &QAbstractItemView::clicked, _id3_listbox, [this] {
        if (!opened_by_selection_) _id3_on_select();
        opened_by_selection_ = false;
    });
    lw->addWidget(_id3_listbox);
    return lw;
}

QLayout* FilePanel::stats_row(QWidget* p) {
    auto* st = new QHBoxLayout();
    st->setContentsMargins(10, 4, 10, 4);
    _id3_stats_lbl = text_label(p, QString(), 13, false, MUTED);
    _id3_stats_lbl->setObjectName(QStringLiteral("id3_stats_lbl"));
    // three counts in a long language do not fit the panel's fixed width
    _id3_stats_lbl->setWordWrap(true);
    bind(_id3_stats_var, _id3_stats_lbl);
    st->addWidget(_id3_stats_lbl);
    return st;
}

QLayout* FilePanel::legend(QWidget* p) {
    auto* legend_col = new QVBoxLayout();
    legend_col->setContentsMargins(10, 0, 10, 6);
    legend_col->setSpacing(0);
    const struct {
        const char* key;
        const char* colour; // the row colours of the list
    } lines[] = {
        {"list_color_ok", "#000000"}, {"list_color_partial", ACCENT}, {"list_color_missing", "#CC2200"}};
    for (const auto& l : lines) {
        auto* lbl = new QLabel(_(QLatin1String(l.key)), p);
        lbl->setObjectName(QLatin1String(l.key));
        lbl->setTextFormat(Qt::PlainText);
        lbl->setFont(ui_font(12 + _FS));
        // the row colours are literal colours, not all of them in the palette
        lbl->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(l.colour)));
        legend_col->addWidget(lbl);
        _id3_legend.append(lbl);
    }
    return legend_col;
}

void FilePanel::_id3_pick_folder_action() {
    const QString folder = dialogs().existing_dir(&app(), _("id3_pick_folder_title"));
    if (folder.isEmpty()) return;
    app()._open_paths({folder});
}

void FilePanel::_id3_pick_files_action() {
    QStringList patterns;
    for (const QString& e : AUDIO_EXTS) patterns << QStringLiteral("*.") + e;
    const QString filter =
        QStringLiteral("%1 (%2);;%3 (*.*)")
            .arg(_("id3_pick_files_type"), patterns.join(QLatin1Char(' ')), _("id3_pick_all_type"));
    const QStringList files = dialogs().open_files(&app(), _("id3_pick_files_title"), filter);
    if (files.isEmpty()) return;
    _id3_load_picked(files);
}

void FilePanel::_id3_load_picked(const QStringList& files) {
    app().files().load(files);
}

void FilePanel::_id3_refresh_src() {
    const SourceSummary s = source_summary(files().files(), files().ever_loaded());
    _id3_src_var.set(s.text);
    if (_id3_src_lbl)
        set_fg(_id3_src_lbl, s.colour == SummaryColour::Accent ? ACCENT
                             : s.colour == SummaryColour::Text ? TEXT
                                                               : MUTED);
}

namespace {
// Code that refills or moves the selection must not look like the user choosing a row: the
// selection's signals come from its model, the clicks from the view.
struct Quiet {
    explicit Quiet(QAbstractItemView* view) : view_(view), selection_(view->selectionModel()) {}
    QSignalBlocker view_, selection_;
};
} // namespace

void FilePanel::_id3_apply_filter_sort() {
    if (!_id3_listbox) return;
    // one pass serves the rows and the statistics
    const Entries all = files().current_entries();
    Entries shown = shown_rows(all);
    files().release_in_place(); // drawn under the filter and sort again
    {
        const Quiet quiet(_id3_listbox);
        // a reset drops the selection and the current row with the old rows
        _id3_rows->set_rows(std::move(shown));
        _id3_listbox->scrollToTop();
    }
    // the current file stays selected when it is still shown; the editor is not reloaded
    select_current();
    update_stats(all);
}

Entries FilePanel::shown_rows(const Entries& all) {
    const SortOption option = sort_option_for_text(_id3_sort_var.get()).value_or(SortOption::NameAsc);
    if (option != sorted_option_ || all != sorted_from_) {
        sorted_all_ = all;
        sort_entries(sorted_all_, option);
        sorted_from_ = all;
        sorted_option_ = option;
    }
    return filter_entries(sorted_all_, _id3_filter_var.get());
}

void FilePanel::_id3_colorize_list() {
    if (!_id3_listbox) return;
    const Quiet quiet(_id3_listbox);
    _id3_rows->redraw();
}

QStringList FilePanel::shown_files() const {
    return _id3_rows ? _id3_rows->paths() : QStringList();
}

void FilePanel::_id3_update_stats() {
    if (!_id3_stats_lbl) return;
    update_stats(files().current_entries());
}

void FilePanel::update_stats(const Entries& all) {
    if (!_id3_stats_lbl) return;
    // a keystroke changes what is shown, not the loaded files: their counts stand (an entry
    // that changes is a new entry)
    if (stats_counted_ && all == stats_from_) return;
    stats_from_ = all;
    stats_counted_ = true;
    _id3_stats_var.set(files().isEmpty() ? QString() : stats_text(count_stats(all)));
}

void FilePanel::_id3_populate_list() {
    // the editor, the board and File info follow the same announcement themselves
    _id3_apply_filter_sort();
}

void FilePanel::select_current() {
    if (!_id3_listbox) return;
    const QString& current = files().current();
    const int row = current.isEmpty() ? -1 : _id3_rows->row_of(current);
    if (row < 0) return;
    select_quietly(row);
    _id3_listbox->scrollTo(_id3_rows->index(row));
}

void FilePanel::select_quietly(int row) {
    const Quiet quiet(_id3_listbox);
    _id3_listbox->selectionModel()->setCurrentIndex(_id3_rows->index(row),
                                                    QItemSelectionModel::ClearAndSelect);
}

void FilePanel::_id3_on_select() {
    if (!_id3_listbox) return;
    const QModelIndexList sel = _id3_listbox->selectionModel()->selectedIndexes();
    if (sel.isEmpty()) return;
    const int row = sel.first().row();
    if (row < 0 || row >= int(_id3_rows->rows().size())) return;
    files().choose(_id3_rows->rows()[size_t(row)]->path);
}

bool FilePanel::_id3_on_key_nav(int key) {
    const int n = _id3_rows->rowCount();
    if (n == 0) return true;
    const QModelIndexList sel = _id3_listbox->selectionModel()->selectedIndexes();
    int row = sel.isEmpty() ? _id3_listbox->currentIndex().row() : sel.first().row();
    if (row < 0) row = 0;
    row = key == Qt::Key_Up ? std::max(0, row - 1) : std::min(n - 1, row + 1);
    // one load below, not one per selection signal
    select_quietly(row);
    _id3_listbox->scrollTo(_id3_rows->index(row));
    _id3_listbox->viewport()->update();
    _id3_on_select();
    return true;
}

void FilePanel::_id3_entries_changed(const QStringList& paths) {
    for (const QString& p : paths) changed_.insert(p);
    // workers report entry by entry: draw once per turn of the event loop
    if (flush_queued_ || !_id3_listbox) return;
    flush_queued_ = true;
    QTimer::singleShot(0, _id3_listbox, [this] { flush_changes(); });
}

void FilePanel::flush_changes() {
    flush_queued_ = false;
    if (changed_.empty() || !_id3_listbox) return;
    std::unordered_set<QString> changed;
    changed.swap(changed_);
    Entries now = shown_rows(files().current_entries());
    const Entries& shown = _id3_rows->rows();
    bool same_rows = now.size() == shown.size();
    for (size_t i = 0; same_rows && i < now.size(); ++i) same_rows = now[i]->path == shown[i]->path;
    if (!same_rows && !all_held_in_place(changed)) {
        _id3_apply_filter_sort();
        return;
    }
    const Quiet quiet(_id3_listbox);
    bool redrawn = false;
    if (same_rows) {
        for (size_t i = 0; i < now.size(); ++i)
            if (now[i] != shown[i]) {
                _id3_rows->replace(i, std::move(now[i]));
                redrawn = true;
            }
    } else {
        // the editor's own save: the rows stay where they are, the saved ones redrawn
        for (size_t i = 0; i < shown.size(); ++i)
            if (changed.count(shown[i]->path)) {
                _id3_rows->replace(i, files().index().cached_entries({shown[i]->path}).front());
                redrawn = true;
            }
    }
    if (redrawn) _id3_rows->redraw();
    _id3_update_stats();
}

bool FilePanel::all_held_in_place(const std::unordered_set<QString>& paths) const {
    for (const QString& p : paths)
        if (!app_.files().held_in_place(p)) return false;
    return !paths.empty();
}

void FilePanel::watch_folders() {
    QHash<QString, QStringList> folders;
    for (const QString& p : files().files()) folders[QFileInfo(p).absolutePath()] << p;
    QStringList gone, added;
    for (const QString& d : watcher_->directories())
        if (!folders.contains(d)) gone << d;
    if (!gone.isEmpty()) watcher_->removePaths(gone);
    const QStringList now = watcher_->directories();
    for (auto it = folders.cbegin(); it != folders.cend(); ++it)
        if (!now.contains(it.key())) added << it.key();
    const QStringList failed = added.isEmpty() ? QStringList() : watcher_->addPaths(added);
    folders_ = std::move(folders);
    changed_folders_.clear();
    files().watched(failed.isEmpty());
}

QStringList FilePanel::watched_folders() const {
    return watcher_->directories();
}

void FilePanel::_id3_folder_changed(const QString& folder) {
    if (!folders_.contains(folder)) return;
    // a watched folder that was removed or renamed is watched no more: stat on use from now
    if (!watcher_->directories().contains(folder)) files().lost_watch();
    // a batch writing many files reports its folder many times: one re-check per moment
    const bool first = changed_folders_.isEmpty();
    changed_folders_.insert(folder);
    if (!first) return;
    QTimer::singleShot(100, watcher_.get(), [this] {
        const QSet<QString> folders = std::exchange(changed_folders_, {});
        for (const QString& f : folders) files().index().recheck(folders_.value(f));
    });
}

void FilePanel::_id3_recheck_all() {
    if (files().isEmpty() || (last_recheck_.isValid() && last_recheck_.elapsed() < RECHECK_MS)) return;
    last_recheck_.start();
    files().index().recheck(files().files());
}

} // namespace sorvane
