/*
 * Fills a resizable dialog with a table comparing measured loudness against platform targets, a
 * colour legend and a Close button. build() lays out the column and calls build_tree(), which
 * makes one row for each record and derives its texts and colour from the record's loudness. The
 * legend and row_colour() use the same three colour constants, so a change to one has to be made
 * in the other.
 */
#include "screens/platform_dialog.h"

#include "core/i18n.h"
#include "screens/kit.h"
#include "shell/app.h"
#include "shell/style.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace sorvane {

const char* PlatformDialog::row_colour(PlatformRow r) {
    switch (r) {
    case PlatformRow::Ok:
        return PLATFORM_OK_COLOUR;
    case PlatformRow::Warn:
        return ACCENT3;
    case PlatformRow::Bad:
        return ACCENT;
    case PlatformRow::None:
        break;
    }
    // An empty string rather than null, because build_tree() reads the first character to see
    // whether there is a colour. It also serves any value the switch does not name.
    return "";
}

QString PlatformDialog::title() const {
    return _("lufs_compare_title");
}

void PlatformDialog::build(QDialog* d) {
    set_bg(d, BG);
    d->setSizeGripEnabled(true);
    d->resize(WIDTH, HEIGHT);
    const QRect main = app().geometry();
    // Centres the dialog on the main window: a window at x = 100 and 1200 wide gives 100 + (1200 -
    // 900) / 2 = 250. If the window is narrower than the dialog the offset turns negative and the
    // dialog overhangs both sides evenly.
    d->move(main.x() + (main.width() - WIDTH) / 2, main.y() + (main.height() - HEIGHT) / 2);

    auto* col = new QVBoxLayout(d);
    col->setContentsMargins(20, 16, 20, 16);
    col->setSpacing(0);
    QLabel* head = text_label(d, _("lufs_compare_title"), 16, true, TEXT);
    head->setObjectName(QStringLiteral("lufs_compare_head"));
    col->addWidget(head);
    col->addSpacing(10);

    // The only stretch in the column, so extra height from resizing goes to the table.
    col->addWidget(build_tree(d), 1);

    col->addSpacing(8);
    auto* legend = new QHBoxLayout();
    legend->setSpacing(16);
    struct Legend {
        const char* key;
        const char* colour;
        const char* name;
    };
    for (const Legend& l : {Legend{"lufs_legend_ok", PLATFORM_OK_COLOUR, "lufs_legend_ok"},
                            Legend{"lufs_legend_quiet", ACCENT3, "lufs_legend_quiet"},
                            Legend{"lufs_legend_loud", ACCENT, "lufs_legend_loud"}}) {
        QLabel* lbl = text_label(d, _(QLatin1String(l.key)), 14, false, TEXT);
        lbl->setObjectName(QLatin1String(l.name));
        lbl->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(l.colour)));
        legend->addWidget(lbl);
    }
    legend->addStretch(1);
    col->addLayout(legend);

    col->addSpacing(10);
    auto* row = new QHBoxLayout();
    QPushButton* close = _sbtn(
        d, _("btn_close"), [d] { d->accept(); }, QStringLiteral("Secondary"));
    close->setObjectName(QStringLiteral("lufs_compare_close"));
    row->addWidget(close);
    row->addStretch(1);
    col->addLayout(row);
}

QTreeWidget* PlatformDialog::build_tree(QDialog* d) {
    auto* tree = new QTreeWidget(d);
    tree->setObjectName(QStringLiteral("lufs_compare_tree"));
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    // Always shown, so the width left for the columns does not depend on the number of rows.
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const auto& targets = PLATFORM_TARGETS();
    QStringList headings{_("lufs_col_filename"), _("lufs_col_actual")};
    // Column 0 is the file, 1 the measured value, and platforms start at 2. The cells below are
    // added in the same order from the same targets, which is what keeps each value under its
    // heading.
    for (const PlatformTarget& t : targets) headings << platform_heading(t);
    tree->setColumnCount(int(headings.size()));
    tree->setHeaderLabels(headings);
    // Otherwise the last platform column would stretch too and compete with the file column for
    // the spare width.
    tree->header()->setStretchLastSection(false);
    tree->header()->setMinimumSectionSize(70);
    tree->header()->setDefaultAlignment(Qt::AlignCenter);
    // a heading longer than its column widens it (a long translation, "Apple Music (-16)");
    // the file column takes what the others leave, so all fit without a horizontal scroll
    // bar (the header's minimum keeps it readable)
    tree->header()->ensurePolished();
    const QFontMetrics hfm = tree->header()->fontMetrics();
    const auto widen = [&](int c, int width) {
        // The given width is a lower bound: for a platform column of 100, a heading 130 pixels
        // wide makes it 130 + 2 * HEADING_PAD.
        tree->setColumnWidth(c, std::max(width, hfm.horizontalAdvance(headings[c]) + 2 * HEADING_PAD));
    };
    tree->setColumnWidth(0, 220);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    widen(1, 80);
    for (int c = 2; c < int(headings.size()); ++c) widen(c, 100);
    tree->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);

    for (const LoudnessRecord& r : records_) {
        // NaN marks a file without a measured value; it shows a dash instead of a number.
        QStringList cells{r.name, std::isnan(r.lufs) ? QStringLiteral("—") : fmt_lufs1(r.lufs)};
        for (const PlatformTarget& t : targets) cells << platform_cell(r.lufs, t.lufs);
        auto* item = new QTreeWidgetItem(tree, cells);
        for (int c = 1; c < int(cells.size()); ++c) item->setTextAlignment(c, Qt::AlignCenter);
        const char* colour = row_colour(platform_row_state(r.lufs));
        // Without a colour the row keeps the table's own text colour.
        if (*colour)
            for (int c = 0; c < int(cells.size()); ++c) item->setForeground(c, QColor(QLatin1String(colour)));
    }
    tree->setCurrentItem(nullptr); // no row stands out before the user picks one
    // eighteen rows high, the header above them
    const int row_h = std::max(tree->fontMetrics().height() + 6, 20);
    tree->setMinimumHeight(tree->header()->sizeHint().height() + ROWS * row_h + 2 * tree->frameWidth());
    return tree;
}

} // namespace sorvane
