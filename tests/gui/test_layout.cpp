// Every screen at the smallest and a common window size, in every language: each text has
// the room it needs, each entry field is at least as high as its font, and nothing sits
// outside the area that shows it unless a scroll area can bring it into view.
#include "core/i18n.h"
#include "screens/file_panel.h"
#include "shell/app.h"
#include "tests/gui/gui_util.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

QString where(const QWidget* w) {
    QString path;
    for (const QWidget* p = w; p && !p->isWindow(); p = p->parentWidget()) {
        const QString name =
            p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName();
        path = path.isEmpty() ? name : name + QLatin1Char('/') + path;
    }
    return path;
}

// Whether the widget is cut by an ancestor that cannot scroll it into view.
bool clipped(const QWidget* w) {
    QRect r = w->rect();
    const QWidget* child = w;
    for (const QWidget* p = w->parentWidget(); p; child = p, p = p->parentWidget()) {
        r.translate(child->pos());
        // inside a scroll area's viewport the user reaches the rest by scrolling
        if (qobject_cast<const QAbstractScrollArea*>(p->parentWidget()) &&
            static_cast<const QAbstractScrollArea*>(p->parentWidget())->viewport() == p)
            return false;
        // an area with a visible scroll bar beside it reaches the rest of its height by
        // scrolling; its width must still fit
        bool bar_beside = false;
        if (p->parentWidget())
            for (const QScrollBar* b :
                 p->parentWidget()->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
                bar_beside = bar_beside || (b->orientation() == Qt::Vertical && b->isVisible());
        if (bar_beside) return r.left() < 0 || r.right() > p->rect().right();
        if (!p->rect().contains(r)) return true;
        if (p->isWindow()) break;
    }
    return false;
}

// The problems of one visible widget, as lines of text.
QStringList problems(QWidget* w) {
    QStringList out;
    const QString at = where(w);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        if (l->text().isEmpty() || l->pixmap().cacheKey() != 0) return out;
        const QRect cr = l->contentsRect();
        if (l->wordWrap()) {
            if (l->heightForWidth(l->width()) > l->height() + 1)
                out << QStringLiteral("%1: wrapped text \"%2\" needs %3 px height, has %4")
                           .arg(at, l->text().left(40))
                           .arg(l->heightForWidth(l->width()))
                           .arg(l->height());
        } else {
            const int need = l->fontMetrics().horizontalAdvance(l->text().section(QLatin1Char('\n'), 0, 0));
            if (need > cr.width() + 1)
                out << QStringLiteral("%1: text \"%2\" needs %3 px, has %4")
                           .arg(at, l->text().left(40))
                           .arg(need)
                           .arg(cr.width());
        }
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->text().isEmpty()) return out;
        const QSize hint = b->sizeHint();
        if (hint.width() > b->width() + 1)
            out << QStringLiteral("%1: button \"%2\" needs %3 px, has %4")
                       .arg(at, b->text())
                       .arg(hint.width())
                       .arg(b->width());
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w)) {
        const int font = w->fontMetrics().height();
        if (w->height() < font)
            out << QStringLiteral("%1: field %2 px high, its font %3 px").arg(at).arg(w->height()).arg(font);
    } else if (auto* t = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < t->count(); ++i) {
            const int need = t->fontMetrics().horizontalAdvance(t->tabText(i));
            if (need > t->tabRect(i).width())
                out << QStringLiteral("%1: tab \"%2\" needs %3 px, has %4")
                           .arg(at, t->tabText(i))
                           .arg(need)
                           .arg(t->tabRect(i).width());
        }
    } else if (auto* h = qobject_cast<QHeaderView*>(w)) {
        const QAbstractItemModel* m = h->model();
        for (int i = 0; m && i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = m->headerData(i, h->orientation()).toString();
            const int need = h->fontMetrics().horizontalAdvance(text) + 8;
            if (need > h->sectionSize(i))
                out << QStringLiteral("%1: heading \"%2\" needs %3 px, has %4")
                           .arg(at, text)
                           .arg(need)
                           .arg(h->sectionSize(i));
        }
    } else {
        return out;
    }
    if (clipped(w)) out << QStringLiteral("%1: cut off by the area that shows it").arg(at);
    return out;
}

bool shows_text(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

QStringList screen_problems(App& app) {
    QStringList out;
    QHash<QWidget*, QList<QWidget*>> by_parent;
    for (QWidget* w : app.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
        out << problems(w);
        if (shows_text(w)) by_parent[w->parentWidget()] << w;
    }
    // a layout given less room than its items need lays them over each other
    for (const QList<QWidget*>& ws : by_parent) {
        for (int i = 0; i < ws.size(); ++i)
            for (int j = i + 1; j < ws.size(); ++j)
                if (ws[i]
                        ->geometry()
                        .adjusted(1, 1, -1, -1)
                        .intersects(ws[j]->geometry().adjusted(1, 1, -1, -1)))
                    out << QStringLiteral("%1 overlaps %2").arg(where(ws[i]), where(ws[j]));
    }
    return out;
}

class Layout : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // forty files with long names, as a real library shows them
        for (int i = 1; i <= 40; ++i) {
            QFile f(
                dir.filePath(QStringLiteral("%1 - Artist Name - A Rather Long Track Title (Extended Mix).mp3")
                                 .arg(i, 2, 10, QLatin1Char('0'))));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    QTemporaryDir dir;
};

} // namespace

TEST_P(Layout, EveryTextFitsAndEveryFieldIsReadable) {
    const QSize size = GetParam();
    QStringList all;
    for (const QString& lang : LANG_CODES) {
        set_current_lang(lang);
        App app;
        app.show();
        app.resize(size);
        QStringList files;
        for (const QString& n : QDir(dir.path()).entryList(QDir::Files, QDir::Name)) files << dir.filePath(n);
        app._open_paths(files);
        wait_until([] { return false; }, 50);
        // a window that needs more room than the screen has is cut by the screen
        if (app.size() != size)
            all << QStringLiteral("%1 %2x%3: the window needs %4x%5")
                       .arg(lang)
                       .arg(size.width())
                       .arg(size.height())
                       .arg(app.width())
                       .arg(app.height());
        for (int tab = 0; tab < app.screen_count(); ++tab) {
            app._select_tab(tab);
            wait_until([] { return false; }, 150);
            for (const QString& p : screen_problems(app))
                all << QStringLiteral("%1 %2x%3 screen %4: %5")
                           .arg(lang)
                           .arg(size.width())
                           .arg(size.height())
                           .arg(tab)
                           .arg(p);
        }
    }
    set_current_lang("de");
    all.removeDuplicates();
    EXPECT_TRUE(all.isEmpty()) << all.size() << " problems:\n" << all.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, Layout, ::testing::Values(QSize(1280, 800), QSize(1600, 1000)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });
