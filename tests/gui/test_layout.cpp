// Every screen at the smallest and a common window size, in every language: each text has
// the room it needs, each entry field is at least as high as its font, and nothing sits
// outside the area that shows it unless a scroll area can bring it into view. The dialogs
// are walked the same way, over the window at both sizes, as the program opens them.
#include "core/i18n.h"
#include "core/library/editor.h"
#include "core/library/exports.h"
#include "core/library/organise.h"
#include "screens/batch_dialogs.h"
#include "screens/batch_screen.h"
#include "screens/camelot_wheel.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "screens/platform_dialog.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tests/gui/gui_util.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::testing;

namespace {

// Builds a readable path from the outermost parent down to the widget, such as page/QFrame/title,
// with the class name standing in where no object name is set. The window itself is left out, so
// for a window the result is empty.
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
    // r is the widget's rectangle, carried outwards and expressed in the coordinates of each
    // ancestor in turn.
    QRect r = w->rect();
    const QWidget* child = w;
    for (const QWidget* p = w->parentWidget(); p; child = p, p = p->parentWidget()) {
        // child->pos() is relative to p, so after this step r and p->rect() can be compared
        // directly.
        r.translate(child->pos());
        // inside a scroll area's viewport the user reaches the rest by scrolling
        if (qobject_cast<const QAbstractScrollArea*>(p->parentWidget()) &&
            static_cast<const QAbstractScrollArea*>(p->parentWidget())->viewport() == p)
            return false;
        // an area with a visible scroll bar beside it reaches the rest of its height by
        // scrolling; its width must still fit
        bool bar_beside = false;
        // Only scroll bars that are direct siblings of p count; one deeper in the tree scrolls
        // something else.
        if (p->parentWidget())
            for (const QScrollBar* b :
                 p->parentWidget()->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
                bar_beside = bar_beside || (b->orientation() == Qt::Vertical && b->isVisible());
        // The walk ends here: only the left and right edges are tested, and ancestors further out
        // are not looked at.
        if (bar_beside) return r.left() < 0 || r.right() > p->rect().right();
        if (!p->rect().contains(r)) return true;
        // A dialog's parent may be another window, whose coordinates have nothing to do with r, so
        // the walk stops at the first window.
        if (p->isWindow()) break;
    }
    return false;
}

// The problems of one visible widget, as lines of text.
QStringList problems(QWidget* w) {
    // Measures each kind of widget by what it shows: labels by their text, buttons by their size
    // hint, fields by the font height, tabs and headings one by one. Kinds that are handled then
    // also get the clipping test, unless they returned early for having no text.
    QStringList out;
    const QString at = where(w);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        // A null pixmap has the cache key 0, so any other key means the label shows a picture and
        // there is no text to measure.
        if (l->text().isEmpty() || l->pixmap().cacheKey() != 0) return out;
        const QRect cr = l->contentsRect();
        if (l->wordWrap()) {
            // A wrapped label can take any width, so the test is whether the text, broken at the
            // present width, fits the height. As elsewhere, one pixel of rounding is allowed.
            if (l->heightForWidth(l->width()) > l->height() + 1)
                out << QStringLiteral("%1: wrapped text \"%2\" needs %3 px height, has %4")
                           .arg(at, l->text().left(40))
                           .arg(l->heightForWidth(l->width()))
                           .arg(l->height());
        } else {
            // Without word wrap only the first line of the text is measured; the lines after a
            // break are not.
            const int need = l->fontMetrics().horizontalAdvance(l->text().section(QLatin1Char('\n'), 0, 0));
            // Compared with the contents rectangle and not the widget's width, because margins and
            // frame take room from the text.
            if (need > cr.width() + 1)
                out << QStringLiteral("%1: text \"%2\" needs %3 px, has %4")
                           .arg(at, l->text().left(40))
                           .arg(need)
                           .arg(cr.width());
        }
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->text().isEmpty()) return out;
        // The size hint includes the padding the style puts around the text, so a button can fail
        // even where the bare text would fit. Check boxes and radio buttons are covered here as
        // well.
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
        // A header view can be without a model; the loop condition then skips the headings.
        const QAbstractItemModel* m = h->model();
        for (int i = 0; m && i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = m->headerData(i, h->orientation()).toString();
            // A heading needs 8 px beyond its text: one of 60 px asks for a section of 68.
            const int need = h->fontMetrics().horizontalAdvance(text) + 8;
            if (need > h->sectionSize(i))
                out << QStringLiteral("%1: heading \"%2\" needs %3 px, has %4")
                           .arg(at, text)
                           .arg(need)
                           .arg(h->sectionSize(i));
        }
    } else {
        // Containers and other kinds leave here, before the clipping test, so they are reported
        // only through the texts inside them.
        return out;
    }
    if (clipped(w)) out << QStringLiteral("%1: cut off by the area that shows it").arg(at);
    return out;
}

// Picks the widgets that take part in the overlap test. Frames and other containers stay out,
// since lying behind other widgets is normal for them.
bool shows_text(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w);
}

// The problems of every visible widget below `root` (the window or a dialog).
QStringList problems_below(const QWidget* root) {
    QStringList out;
    // Grouped by parent because geometry() is relative to it: only siblings can be compared
    // without mapping.
    QHash<QWidget*, QList<QWidget*>> by_parent;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // isVisible() is false as soon as an ancestor is hidden, so the pages of unselected tabs
        // drop out here.
        if (!w->isVisible() || w->width() <= 0 || w->height() <= 0) continue;
        out << problems(w);
        if (shows_text(w)) by_parent[w->parentWidget()] << w;
    }
    // a layout given less room than its items need lays them over each other
    for (const QList<QWidget*>& ws : by_parent) {
        // Each pair is tested once, with both rectangles shrunk by 1 px on every side. Siblings
        // that share up to 2 px pass: one ending at x 99 and one starting at 98 shrink to 98 and
        // 99 and no longer meet. From 3 px on they are reported.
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

// The parameter is the window size. SetUp runs anew for each test and size, so every run has its
// own folder of files.
class Layout : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // forty files with long names, as a real library shows them
        for (int i = 1; i <= 40; ++i) {
            // The number is padded to two digits, 01 to 40. This keeps the files in order by name,
            // and typical_tags reads the number back from these two characters.
            QFile f(
                dir.filePath(QStringLiteral("%1 - Artist Name - A Rather Long Track Title (Extended Mix).mp3")
                                 .arg(i, 2, 10, QLatin1Char('0'))));
            // Opening for writing is enough to create the file, which stays empty; it is closed
            // when f goes out of scope.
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
        // Set before the App is built, so that the widgets are made with the texts of this
        // language.
        set_current_lang(lang);
        App app;
        app.show();
        app.resize(size);
        QStringList files;
        for (const QString& n : QDir(dir.path()).entryList(QDir::Files, QDir::Name)) files << dir.filePath(n);
        app._open_paths(files);
        // A condition that is never true turns wait_until into a plain pause that keeps the event
        // loop running, here 50 ms for layout and loading.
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
            // The screens are walked one at a time, because a widget on an unselected one is not
            // visible and would be skipped.
            app._select_tab(tab);
            wait_until([] { return false; }, 150);
            for (const QString& p : problems_below(&app))
                all << QStringLiteral("%1 %2x%3 screen %4: %5")
                           .arg(lang)
                           .arg(size.width())
                           .arg(size.height())
                           .arg(tab)
                           .arg(p);
        }
    }
    set_current_lang("de");
    // Each line begins with language, size and screen, so only repeats within one screen are
    // folded, such as two unnamed widgets of the same class and text.
    all.removeDuplicates();
    EXPECT_TRUE(all.isEmpty()) << all.size() << " problems:\n" << all.join(QLatin1Char('\n')).toStdString();
}

// ---- dialogs

namespace {

// Runs over a dialog while it is shown and adds what it finds.
using Walk = std::function<void(QWidget* dialog)>;

// Shows a dialog the seam was asked to run, as exec() would, and walks it.
void show_and_walk(QWidget* d, const Walk& walk) {
    // show() returns at once where exec() would block, so the dialog can be measured from the
    // script. The pause lets its layout settle.
    d->show();
    wait_until([] { return false; }, 50);
    walk(d);
}

// The next dialog run through the seam is walked and then cancelled.
void walk_next(ScriptedDialogs& seam, const Walk& walk) {
    // The walk is captured by value, since the script runs only after this function has returned.
    // It has to be queued before the call that opens the dialog.
    seam.dialog_scripts.push_back([walk](QDialog* d) {
        show_and_walk(d, walk);
        // Rejected tells the caller that the user cancelled, so the action behind the dialog is
        // not carried out.
        return int(QDialog::Rejected);
    });
}

// Qt's own message boxes block in exec(): the walk runs from the box's event loop.
void walk_message_box(const Walk& walk, const std::function<void()>& ask) {
    // The timer has to be set before ask(), which does not return until the box is closed. It
    // fires inside the box's own event loop.
    QTimer::singleShot(0, [walk] {
        QMessageBox* box = nullptr;
        wait_until([&box] {
            // The box is made inside the real dialog code and no pointer to it is handed out, so
            // it is looked for among the top-level windows.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
            return box != nullptr;
        });
        // Without a box the walk is not run, and the calling test then reports that the dialog did
        // not open.
        if (!box) return;
        wait_until([] { return false; }, 50);
        walk(box);
        // Ends the box's exec(), which lets the blocked ask() below return.
        static_cast<QDialog*>(box)->done(QDialog::Rejected);
    });
    ask();
}

// The distances of a label's text from the dialog's left, top and right edges and from
// the widget below it.
QStringList text_margins(QWidget* d, const char* label, const char* below, const QMargins& want) {
    auto* l = named<QLabel>(d, label);
    auto* next = named<QWidget>(d, below);
    if (!l || !next) return {QStringLiteral("%1 or %2 not found").arg(label, below)};
    // The label's contents in the dialog's coordinates, so margins of nested layouts and of the
    // label itself are added up.
    const QRect text(l->mapTo(d, l->contentsRect().topLeft()), l->contentsRect().size());
    // QRect's right and bottom are the last pixel inside, hence the -1. In a dialog 400 px wide,
    // text from 24 with a width of 352 ends at 375, and 400 - 1 - 375 gives a right margin of 24.
    const QMargins got(text.left(), text.top(), d->width() - 1 - text.right(),
                       next->mapTo(d, QPoint(0, 0)).y() - 1 - text.bottom());
    if (got == want) return {};
    return {QStringLiteral("%1: text %2/%3/%4/%5 px from the left, top, right and the row below, wanted "
                           "%6/%7/%8/%9")
                .arg(label)
                .arg(got.left())
                .arg(got.top())
                .arg(got.right())
                .arg(got.bottom())
                .arg(want.left())
                .arg(want.top())
                .arg(want.right())
                .arg(want.bottom())};
}

// Whether a list shows `rows` whole rows (a horizontal scroll bar takes room of its own).
QStringList whole_rows(QWidget* d, const char* name, int rows) {
    auto* list = named<QListWidget>(d, name);
    if (!list || list->count() == 0) return {QStringLiteral("%1 not found or empty").arg(name)};
    // All rows are taken to be as high as the first: 14 rows of 18 px need 252.
    const int need = rows * list->sizeHintForRow(0);
    // The viewport leaves out frame and scroll bars, so this is the height that is really there
    // for rows.
    if (list->viewport()->height() >= need) return {};
    return {QStringLiteral("%1: shows %2 px of rows, %3 rows need %4")
                .arg(name)
                .arg(list->viewport()->height())
                .arg(rows)
                .arg(need)};
}

// Tags as a real library has them, by the file's number.
TagMap typical_tags(const QString& path) {
    // Several spellings of the same genre stand side by side, so that the genre dialog has
    // something to propose.
    static const QStringList genres = {"Deep House",
                                       "deep house",
                                       "DEEP-HOUSE",
                                       "Drum and Bass",
                                       "Drum & Bass",
                                       "hip hop",
                                       "Hip-Hop",
                                       "Melodic House & Techno",
                                       "melodic house and techno",
                                       "techno"};
    // Reads the two leading digits of the file name; a name without them counts as 0. File 21 gets
    // artist 0, title 1 and the second genre, so titles and genres repeat among the forty files.
    const int i = QFileInfo(path).fileName().left(2).toInt();
    return {{"artist", QStringLiteral("Artist Name %1").arg(i % 7)},
            {"title", QStringLiteral("A Rather Long Track Title %1 (Extended Mix)").arg(i % 20)},
            {"genre", genres[i % genres.size()]}};
}

// A case must call the walk while its dialog is on screen, and the dialog must be closed by the
// time `open` returns. The optional check returns problem lines, and an empty list means that all
// is well.
struct DialogCase {
    const char* name;
    // Brings the dialog up the way the program does, with typical texts, and walks it.
    std::function<void(App&, ScriptedDialogs&, const QStringList& files, const Walk&)> open;
    // A further check of the shown dialog.
    std::function<QStringList(QWidget*)> check = {};
};

void message_box_case(std::vector<DialogCase>& cases, const char* name,
                      const std::function<void(Dialogs&, QWidget*)>& ask) {
    // These cases bypass the scripted seam and use the real QtDialogs, since the message boxes
    // themselves are to be measured. `ask` is copied into the case because it outlives this call.
    cases.push_back({name, [ask](App& app, ScriptedDialogs&, const QStringList&, const Walk& walk) {
                         QtDialogs real;
                         walk_message_box(walk, [&] { ask(real, &app); });
                     }});
}

// Texts are looked up inside the lambdas, when a case is opened, and so follow the language set at
// that moment.
std::vector<DialogCase> dialog_cases() {
    std::vector<DialogCase> cases = {
        {"help",
         [](App& app, ScriptedDialogs& seam, const QStringList&, const Walk& walk) {
             walk_next(seam, walk);
             app._show_help_dialog();
         }},
        {"platform comparison",
         [](App& app, ScriptedDialogs& seam, const QStringList& files, const Walk& walk) {
             std::vector<LoudnessRecord> records;
             // The fourth file has no measured value, which brings the dashes into the table. The
             // others fall from -6.0 by 0.45 each, down to -23.55 for the last, so they lie on
             // both sides of the platform targets.
             for (int i = 0; i < files.size(); ++i)
                 records.push_back({QFileInfo(files[i]).fileName(), i == 3 ? qQNaN() : -6.0 - i * 0.45});
             walk_next(seam, walk);
             PlatformDialog(app, records).open();
         }},
        {"rename preview",
         [](App& app, ScriptedDialogs& seam, const QStringList& files, const Walk& walk) {
             walk_next(seam, walk);
             // The tags come from typical_tags and not from the files, which are empty. The same
             // holds for the sorting, duplicate and genre cases.
             RenamePreviewDialog(app, plan_rename(files, "{artist} - {title}", typical_tags)).open();
         },
         [](QWidget* d) { return whole_rows(d, "rename_preview_list", 14); }},
        {"batch set confirmation",
         [](App& app, ScriptedDialogs& seam, const QStringList& files, const Walk& walk) {
             // The longest field name in the current language makes the longest message. It is
             // chosen by number of characters, not by pixels.
             QString longest;
             for (const BatchFieldDef& f : batch_fields())
                 if (f.label.size() > longest.size()) longest = f.label;
             walk_next(seam, walk);
             BatchSetConfirmDialog(app, longest, "Melodic House & Techno", int(files.size())).open();
         },
         [](QWidget* d) {
             return text_margins(d, "batch_set_confirm_msg", "batch_set_confirm_btn",
                                 QMargins(24, 20, 24, 20));
         }},
        {"auto-sort preview",
         [](App& app, ScriptedDialogs& seam, const QStringList& files, const Walk& walk) {
             const SortPlan plan =
                 plan_auto_sort(files, "/home/dj/Music/Sorted", "{genre}/{artist}", typical_tags);
             walk_next(seam, walk);
             AutoSortPreviewDialog(app, plan, true).open();
         }},
        {"duplicates",
         [](App& app, ScriptedDialogs& seam, const QStringList& files, const Walk& walk) {
             const QList<QStringList> groups = find_duplicates(files, typical_tags);
             walk_next(seam, walk);
             DupesDialog(app, dupes_summary(groups), dupes_text(groups, typical_tags)).open();
         }},
        {"genre proposals",
         [](App& app, ScriptedDialogs& seam, const QStringList& files, const Walk& walk) {
             walk_next(seam, walk);
             GenreNormDialog(app, scan_genres(files, typical_tags).proposals).open();
         }},
        {"CSV import confirmation",
         [](App& app, ScriptedDialogs& seam, const QStringList& files, const Walk& walk) {
             QTemporaryDir tmp;
             QFile csv(tmp.filePath("tags.csv"));
             // A failed ASSERT leaves only this lambda; the walk has then not run, and the test
             // reports the dialog as not opened.
             ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
             csv.write("Dateiname;title\r\n");
             // One row for each loaded file, matched by its bare name, so the confirmation speaks
             // of the full number.
             for (const QString& f : files) csv.write((QFileInfo(f).fileName() + ";New Title\r\n").toUtf8());
             csv.close();
             // The import asks twice: first for the file, answered by this path, and then for the
             // confirmation, which is the dialog that gets walked.
             seam.paths.push_back(csv.fileName());
             walk_next(seam, walk);
             app.screen<BatchScreen>()->_id3_csv_import();
         },
         [](QWidget* d) {
             return text_margins(d, "csv_confirm_msg", "csv_confirm_btn", QMargins(24, 20, 24, 20));
         }},
        {"change review",
         [](App& app, ScriptedDialogs& seam, const QStringList&, const Walk& walk) {
             // Together with the values below this gives every kind of row: title and genre
             // change, album, date and others are added, the comment is emptied, and artist and
             // bpm stay the same.
             const TagMap before = {{"title", "A Rather Long Track Title (Extended Mix)"},
                                    {"artist", "Artist Name"},
                                    {"genre", "deep house"},
                                    {"bpm", "122"},
                                    {"comment", "ripped from vinyl"}};
             TagMap after = before;
             after["title"] = "A Rather Long Track Title (Original Mix)";
             after["album"] = "The Album With A Long Name";
             after["albumartist"] = "Various Artists";
             after["genre"] = "Deep House";
             after["date"] = "2019";
             after["tracknumber"] = "07";
             after["key"] = "8A";
             after["comment"] = "";
             walk_next(seam, walk);
             // The new tags go first and the old ones second.
             app.screen<Id3Screen>()->_id3_diff_dialog(field_changes(after, before), true);
         }},
        {"lookup results",
         [](App& app, ScriptedDialogs& seam, const QStringList&, const Walk& walk) {
             QList<LookupResult> results;
             for (int i = 1; i <= 12; ++i) {
                 LookupResult r;
                 // The number fills in the last two digits of the year, so the twelve results run
                 // from 2001 to 2012 and differ from one another.
                 r._display = QStringLiteral("Artist Name — A Rather Long Track Title (Extended Mix) "
                                             "[The Album With A Long Name, 20%1]")
                                  .arg(i, 2, 10, QLatin1Char('0'));
                 results << r;
             }
             walk_next(seam, walk);
             app.screen<Id3Screen>()->_id3_show_results(results);
         }},
        {"Discogs PIN",
         [](App& app, ScriptedDialogs& seam, const QStringList&, const Walk& walk) {
             // the hint for an empty PIN is the longest text it shows
             seam.dialog_scripts.push_back([walk](QDialog* d) {
                 // Shown first and clicked with the PIN field still empty, so that the hint is
                 // already in place when the dialog is measured.
                 d->show();
                 if (auto* b = named<QPushButton>(d, "discogs_connect_pin_btn")) b->click();
                 show_and_walk(d, walk);
                 return int(QDialog::Rejected);
             });
             app.screen<Id3Screen>()->_discogs_show_pin_dialog("request-token", "request-secret");
         }},
        {"Spotify credentials",
         [](App& app, ScriptedDialogs&, const QStringList&, const Walk& walk) {
             // This dialog does not run through the seam: the call returns with it still open, and
             // it is then found by name below the App.
             app.screen<Id3Screen>()->_spotify_auth_dialog();
             auto* d = named<QDialog>(&app, "spotify_dialog");
             ASSERT_NE(d, nullptr);
             named<QPushButton>(d, "spotify_save_btn")->click(); // both fields are required
             show_and_walk(d, walk);
             // No script result ends this dialog, so it has to be closed by hand before the next
             // case.
             d->close();
         }},
        {"AcoustID key",
         [](App& app, ScriptedDialogs&, const QStringList&, const Walk& walk) {
             app.screen<Id3Screen>()->_acoustid_key_dialog();
             auto* d = named<QDialog>(&app, "acoustid_dialog");
             ASSERT_NE(d, nullptr);
             show_and_walk(d, walk);
             d->close();
         }},
        {"Camelot wheel",
         [](App& app, ScriptedDialogs&, const QStringList& files, const Walk& walk) {
             QWidget* w = open_camelot_wheel(app, camelot_counts(files, [](const QString& p) {
                                                 TagMap t = typical_tags(p);
                                                 // Spreads the files over the twelve minor positions:
                                                 // file 1 gets 2A, file 11 gets 12A and file 12 gets
                                                 // 1A.
                                                 t["key"] = QStringLiteral("%1A").arg(
                                                     QFileInfo(p).fileName().left(2).toInt() % 12 + 1);
                                                 return t;
                                             }));
             ASSERT_NE(w, nullptr);
             show_and_walk(w, walk);
             w->close();
         }},
    };
    // the program's message boxes, with typical texts
    message_box_case(cases, "box: language change", [](Dialogs& d, QWidget* w) {
        d.info(w, _("lang_restart_title"), _("lang_restart_msg"));
    });
    message_box_case(cases, "box: update available", [](Dialogs& d, QWidget* w) {
        d.yes_no(w, _("upd_available_title"), _("upd_available_msg", {{"cur", "1.0"}, {"new", "1.0.1"}}));
    });
    message_box_case(cases, "box: update check failed", [](Dialogs& d, QWidget* w) {
        d.error(w, _("upd_check_failed_title"),
                _("upd_check_failed_msg", {{"err", "HTTP 503: Service Temporarily Unavailable"}}));
    });
    message_box_case(cases, "box: overwrite originals", [](Dialogs& d, QWidget* w) {
        d.warning_ok_cancel(w, _("norm_dlg_overwrite_title"), _("norm_dlg_overwrite_msg"));
    });
    message_box_case(cases, "box: overwrite by conversion", [](Dialogs& d, QWidget* w) {
        d.warning_ok_cancel(w, _("conv_dlg_overwrite_title"), _("conv_dlg_overwrite_msg", {{"fmt", "AIFF"}}));
    });
    message_box_case(cases, "box: disconnect", [](Dialogs& d, QWidget* w) {
        d.yes_no(w, _("discogs_title"), _("discogs_disconnect_confirm"));
    });
    message_box_case(cases, "box: export written", [](Dialogs& d, QWidget* w) {
        // Joins the longest form of the report, the count of written tracks and, on a line of its
        // own, the count of those left out.
        const ExportFormat& f = export_format(ExportKind::Rekordbox);
        d.info(w, QString::fromUtf8(f.name),
               _(QLatin1String(f.done_key), {{"n", 40}}) + QStringLiteral("\n") +
                   _("export_left_out", {{"n", 2}}));
    });
    message_box_case(cases, "box: no duplicates",
                     [](Dialogs& d, QWidget* w) { d.info(w, _("dupes_title"), _("dupes_none_found")); });
    return cases;
}

} // namespace

TEST_P(Layout, EveryDialogFitsInEveryLanguage) {
    const QSize size = GetParam();
    QStringList files;
    for (const QString& n : QDir(dir.path()).entryList(QDir::Files, QDir::Name)) files << dir.filePath(n);
    // Empty when the variable is not set, and then no pictures are saved.
    const QString shots = qEnvironmentVariable("SORVANE_SCREENSHOT_DIR");
    QStringList all;
    for (const QString& lang : LANG_CODES) {
        set_current_lang(lang);
        // Made before the App and so destroyed after it. The cases of one language share this
        // seam, so each has to use up the paths and scripts it queues, or the next case would get
        // them.
        ScriptedDialogsGuard seam;
        App app;
        app.show();
        app.resize(size);
        app._open_paths(files);
        wait_until([] { return false; }, 50);
        for (const DialogCase& c : dialog_cases()) {
            const QString at = QStringLiteral("%1 %2x%3 %4")
                                   .arg(lang)
                                   .arg(size.width())
                                   .arg(size.height())
                                   .arg(QLatin1String(c.name));
            // Set only inside the walk, so a case whose dialog stays away is reported and does not
            // pass unnoticed.
            bool walked = false;
            c.open(app, *seam, files, [&](QWidget* d) {
                walked = true;
                // pictures for review, only when asked for
                if (!shots.isEmpty())
                    d->grab().save(QStringLiteral("%1/%2-%3-%4.png")
                                       .arg(shots, lang)
                                       .arg(size.width())
                                       .arg(QString::fromLatin1(c.name)
                                                .remove(QLatin1Char(':'))
                                                .replace(QLatin1Char(' '), QLatin1Char('_'))));
                for (const QString& p : problems_below(d)) all << at + QStringLiteral(": ") + p;
                // a dialog larger than the window would be cut by a screen of the window's size
                if (d->width() > size.width() || d->height() > size.height())
                    all << at + QStringLiteral(": the dialog needs %1x%2").arg(d->width()).arg(d->height());
                // An empty std::function throws when called, and most cases leave the check out.
                if (c.check)
                    for (const QString& p : c.check(d)) all << at + QStringLiteral(": ") + p;
            });
            if (!walked) all << at + QStringLiteral(": the dialog did not open");
            wait_until([] { return false; }, 20); // closed dialogs go
        }
    }
    set_current_lang("de");
    EXPECT_TRUE(all.isEmpty()) << all.size() << " problems:\n" << all.join(QLatin1Char('\n')).toStdString();
}

// Both Layout tests run once for each size. The name is made by hand because gtest allows only
// letters, digits and underscores there, which gives 1280x800 and 1600x1000.
INSTANTIATE_TEST_SUITE_P(WindowSizes, Layout, ::testing::Values(QSize(1280, 800), QSize(1600, 1000)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" +
                                    std::to_string(info.param.height());
                         });
