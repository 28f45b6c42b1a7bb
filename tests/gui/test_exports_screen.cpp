// The loudness tools, the tags CSV and the DJ-software exports behind the board's buttons,
// headless, with scripted dialogs.
#include "core/i18n.h"
#include "core/library/exports.h"
#include "core/tags/tags.h"
#include "screens/batch_screen.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "screens/platform_dialog.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"
#include "tests/cli_run.h"
#include "tests/gui/gui_util.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

using namespace sorvane;
using sorvane::testing::named;
using sorvane::testing::wait_until;

namespace {

// A stereo 16-bit WAV: a 1 kHz sine of `seconds` at `amplitude` (0 gives silence).
void write_sine(const QString& path, double seconds, double amplitude) {
    // For writing, sf_open needs channels, samplerate and format filled in beforehand; the
    // remaining fields stay zero.
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    // A failed ASSERT leaves only this helper. The calling test goes on without the file, though
    // it is already marked as failed.
    ASSERT_NE(f, nullptr);
    // n counts frames, not samples: 2.0 s gives 88200 frames, and the buffer holds 176400 doubles
    // because left and right are interleaved.
    const int n = int(seconds * 44100);
    std::vector<double> d(size_t(n) * 2);
    for (int i = 0; i < n; ++i)
        d[size_t(2 * i)] = d[size_t(2 * i + 1)] = amplitude * std::sin(2 * M_PI * 1000.0 * i / 44100);
    // sf_writef_double counts in frames, so it gets n and not d.size(). Doubles between -1 and 1
    // are scaled to the 16-bit range by the library.
    sf_writef_double(f, d.data(), n);
    sf_close(f);
}

// Gives an empty array both for an empty file and for one that cannot be opened. Two missing files
// therefore compare as equal, so a test that compares two results has to check first that one of
// them is not empty.
QByteArray bytes_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a fresh App, a scripted dialog seam and three WAV files in a temporary folder.
// The screen pointers are borrowed from the App and must not be used after TearDown resets it.
struct ExportsScreen : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<App> app;
    BatchScreen* s = nullptr;
    Id3Screen* id3 = nullptr;
    ScriptedDialogsGuard dlg;
    QString a, b, silent;

    void SetUp() override {
        // The language is set before the App is built, because the tests compare the window's
        // texts in English. The result text of write_tags is expected in German all the same.
        set_current_lang("en");
        app = std::make_unique<App>();
        s = app->screen<BatchScreen>();
        id3 = app->screen<Id3Screen>();
        ASSERT_TRUE(s && id3);
        a = path("a.wav");
        b = path("b.wav");
        silent = path("silent.wav");
        // The amplitudes set the loudness apart: 0.05 is a tenth of 0.5, which is 20 dB lower, and
        // 0.0 leaves nothing to measure, so that file serves as the failing one.
        write_sine(a, 2.0, 0.5);
        write_sine(b, 2.0, 0.05);
        write_sine(silent, 2.0, 0.0);
        ASSERT_EQ(write_tags(a, {{"title", "Alpha"}, {"artist", "X"}, {"bpm", "128"}}, std::nullopt).text,
                  "gespeichert");
        // The comment holds a line break, the separator and quotes, the three things a
        // semicolon-separated file has to quote. The CSV round trip relies on them.
        ASSERT_EQ(write_tags(b, {{"title", "Beta"}, {"comment", "two\nlines; \"q\""}}, std::nullopt).text,
                  "gespeichert");
    }
    void TearDown() override {
        // Members are destroyed in reverse order, which would take the dialog seam away before the
        // App. Resetting here ends the App while the seam and the folder still exist.
        app.reset();
        // The language is not part of the fixture and outlives it, so it is set back for the tests
        // that run next in this process.
        set_current_lang("de");
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // Replaces the whole list, so load({}) empties it again within a test.
    void load(const QStringList& files) { app->files().replace(files); }
    QString log() const { return app->log_text(); }
    QString status() const { return sorvane::testing::named<QLabel>(app.get(), "id3_status")->text(); }
};

TEST_F(ExportsScreen, ReplayGainWritesTagsLogsAndRestoresItsButtons) {
    // The failing file stands in the middle, so the log shows that the run goes on after an error.
    load({a, silent, b});
    // The call returns while the calculation is still running. That is why the buttons can be seen
    // disabled on the next line and the end has to be waited for.
    s->_id3_calc_replaygain();
    for (QPushButton* btn : s->_id3_rg_buttons()) EXPECT_FALSE(btn->isEnabled());
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_rename_btn")->isEnabled()); // only the named buttons
    // The 60 seconds are only an upper limit; the wait ends once the button is enabled again,
    // which marks the end of the run.
    ASSERT_TRUE(
        wait_until([&] { return named<QPushButton>(app.get(), "batch_rg_btn")->isEnabled(); }, 60000));
    const QString text = log();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Calculate ReplayGain for 3 file(s) …\n  ✓ a.wav: ")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\n  ✗ silent.wav: "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nDone — 2 file(s), 1 error(s)\n"))) << text.toStdString();
    // Progress counts the files dealt with, failed ones included: two written and one error give
    // 3.
    EXPECT_EQ(named<QProgressBar>(app.get(), "progress")->value(), 3);
    EXPECT_TRUE(read_tags(a).count("rg_gain"));
    EXPECT_FALSE(read_tags(silent).count("rg_gain"));
    for (QPushButton* btn : s->_id3_rg_buttons()) EXPECT_TRUE(btn->isEnabled());
}

TEST_F(ExportsScreen, PlatformComparisonShowsTheTableInRowColours) {
    load({a, path("missing.wav"), b});
    struct Seen {
        QStringList headings;
        std::vector<QStringList> rows;
        std::vector<QString> colours;
        QSize size;
        QString title;
    } seen;
    // The script runs when the finished measurement opens its dialog. It only copies what it sees
    // into `seen`, so that the checks can be made after the dialog has gone; `seen` has to outlive
    // the wait below.
    dlg->dialog_scripts.push_back([&seen](QDialog* d) {
        seen.title = d->windowTitle();
        seen.size = d->size();
        auto* tree = d->findChild<QTreeWidget*>(QStringLiteral("lufs_compare_tree"));
        if (!tree) return int(QDialog::Rejected);
        for (int c = 0; c < tree->columnCount(); ++c) seen.headings << tree->headerItem()->text(c);
        for (int r = 0; r < tree->topLevelItemCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < tree->columnCount(); ++c) cells << tree->topLevelItem(r)->text(c);
            seen.rows.push_back(cells);
            // QColor::name() gives the hex form in lower case, so this side and the style
            // constants are both upper-cased before they are compared.
            seen.colours.push_back(tree->topLevelItem(r)->foreground(0).color().name().toUpper());
        }
        return int(QDialog::Accepted);
    });
    // Only the button of the running job is locked; the analysis button beside it stays usable.
    s->_id3_lufs_compare();
    EXPECT_FALSE(named<QPushButton>(app.get(), "batch_lufs_compare_btn")->isEnabled());
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_analyse_all_btn")->isEnabled());
    ASSERT_TRUE(wait_until(
        [&] { return named<QPushButton>(app.get(), "batch_lufs_compare_btn")->isEnabled(); }, 60000));
    EXPECT_EQ(seen.title, QStringLiteral("Platform Loudness Comparison"));
    EXPECT_EQ(seen.size, QSize(900, 560));
    EXPECT_EQ(seen.headings,
              (QStringList{"Filename", "Current LUFS", "Spotify (-14)", "Apple Music (-16)", "YouTube (-14)",
                           "Tidal (-14)", "Beatport (-8)", "SoundCloud (-8)"}));
    // An ASSERT, because the lines below index into the rows and would read past the end if one
    // were missing.
    ASSERT_EQ(seen.rows.size(), 3u);
    // a: a sine at half scale is loud for every streaming target but Beatport's
    EXPECT_EQ(seen.rows[0][0], QStringLiteral("a.wav"));
    EXPECT_EQ(seen.colours[0], QString::fromLatin1(ACCENT).toUpper());
    // A file that cannot be read keeps its place in the table, with its name and a dash in each of
    // the seven number columns.
    EXPECT_EQ(seen.rows[1], (QStringList{"missing.wav", "—", "—", "—", "—", "—", "—", "—"}));
    // b, twenty dB lower, is too quiet everywhere
    EXPECT_EQ(seen.colours[2], QString::fromLatin1(ACCENT3).toUpper());
    EXPECT_TRUE(log().startsWith(QStringLiteral("Platform loudness comparison …\n  a.wav: ")));
    EXPECT_TRUE(log().contains(QStringLiteral("\n  ✗ missing.wav: ")));
    // The stored results hold the failed file too, so there are as many of them as loaded files.
    EXPECT_EQ(s->lufs_results().size(), 3u);
}

TEST_F(ExportsScreen, CsvExportAndImportThroughTheDialogs) {
    load({a, b});
    const QString csv = path("tags"); // the default extension is added
    // Queued paths answer the file dialogs in turn, so each has to be pushed before the call that
    // asks for it.
    dlg->paths.push_back(csv);
    s->_id3_csv_export();
    EXPECT_EQ(status(), QStringLiteral("✓ CSV exported — 2 file(s)"));
    EXPECT_EQ(s->status().get(), status()); // the board, which is in sight, shows it too
    const QByteArray written = bytes_of(csv + QStringLiteral(".csv"));
    // The literal is split after the byte order mark because D is a hex digit: in one piece, \xBFD
    // would be read as a single escape. The column heading is German even with the English
    // interface, since the import looks for that very name.
    ASSERT_TRUE(written.startsWith("\xEF\xBB\xBF"
                                   "Dateiname;title;"));
    QByteArray edited = written;
    // The edit is made on the raw bytes, so the byte order mark, the separators and the quoted
    // comment reach the import just as the export wrote them.
    edited.replace("Beta", "Beta edited");
    QFile f(path("in.csv"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(edited);
    f.close();

    QString confirm;
    QPoint text_at;
    dlg->paths.push_back(path("in.csv"));
    dlg->dialog_scripts.push_back([&confirm, &text_at](QDialog* d) {
        auto* msg = d->findChild<QLabel*>(QStringLiteral("csv_confirm_msg"));
        confirm = msg ? msg->text() : QString();
        // The script does not show the dialog, so the layout has not placed its children yet.
        // Without activating it by hand the label's position would mean nothing.
        d->layout()->activate();
        // Measured from the label's contents and not its frame, so the distance is the same
        // whether the dialog's layout or the label itself supplies the margin.
        if (msg) text_at = msg->mapTo(d, msg->contentsRect().topLeft());
        return int(QDialog::Accepted);
    });
    s->_id3_csv_import();
    EXPECT_EQ(confirm, QStringLiteral("Import 2 file(s) from CSV?"));
    EXPECT_EQ(text_at, QPoint(24, 20)); // the message's margins, left and top
    // The import goes on after the call has returned; its closing log line is the sign that the
    // tags have been written.
    ASSERT_TRUE(wait_until([&] { return log().contains(QStringLiteral("Done — 2 imported")); }, 20000))
        << log().toStdString();
    EXPECT_EQ(log(), QStringLiteral("CSV Import — 2 file(s)\n\n  ✓ a.wav\n  ✓ b.wav\n\nDone — 2 imported"));
    EXPECT_EQ(read_tags(b).at("title"), QStringLiteral("Beta edited"));
    // The comment has passed through export and import with its line break, semicolon and quotes
    // unchanged.
    EXPECT_EQ(read_tags(b).at("comment"), QStringLiteral("two\nlines; \"q\""));
}

TEST_F(ExportsScreen, RefusedCsvFilesSayWhyInTheStatusLine) {
    load({a});
    struct Case {
        QByteArray bytes;
        QString status;
    };
    // Each case stops at a later or different check: the first lacks the required column, the
    // second has it but names a file that is not loaded, and the third matches a.wav but holds
    // Latin-1 bytes. Its literal is split because the following e would be taken as part of the
    // hex escape.
    const std::vector<Case> cases = {
        {"Filename;title\r\na.wav;x\r\n", "✗ Invalid CSV format (column 'Dateiname' missing)"},
        {"Dateiname;title\r\nother.wav;x\r\n", "No matches between CSV and loaded files"},
        {"Dateiname;title\r\na.wav;Gr\xFC\xDF"
         "e\r\n",
         "✗ CSV read failed: Datei ist kein gültiger UTF-8-Text"},
    };
    const QByteArray before = bytes_of(a);
    for (const Case& c : cases) {
        QFile f(path("x.csv"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        dlg->paths.push_back(path("x.csv"));
        s->_id3_csv_import();
        EXPECT_EQ(status(), c.status);
    }
    // The third case names the loaded file, so unchanged bytes show that a refused import has not
    // begun to write.
    EXPECT_EQ(bytes_of(a), before);
    EXPECT_TRUE(dlg->dialog_scripts.empty());
    load({});
    // No path is queued here: with nothing loaded, the message has to come without a file being
    // picked.
    s->_id3_csv_import();
    EXPECT_EQ(status(), QStringLiteral("No files loaded"));
}

TEST_F(ExportsScreen, DjSoftwareExportsReportAsThePartsSay) {
    s->_id3_rekordbox_export();
    // calls.back() on an empty list is undefined, hence the ASSERT before the first use.
    ASSERT_FALSE(dlg->calls.empty());
    EXPECT_EQ(dlg->calls.back().kind, QStringLiteral("info"));
    EXPECT_EQ(dlg->calls.back().title, QStringLiteral("Rekordbox XML"));
    EXPECT_EQ(dlg->calls.back().text, QStringLiteral("No files loaded"));

    load({a, b});
    dlg->paths.push_back(path("rb"));
    s->_id3_rekordbox_export();
    EXPECT_EQ(status(), QStringLiteral("✓ Rekordbox XML exported — 2 tracks"));
    EXPECT_EQ(s->status().get(), status());
    // Key 2 stands for the second track, so the playlist refers to both exported files.
    EXPECT_TRUE(bytes_of(path("rb.xml")).contains("<TRACK Key=\"2\" />"));

    dlg->paths.push_back(path("collection.nml"));
    s->_id3_traktor_export();
    EXPECT_EQ(dlg->calls.back().title, QStringLiteral("Traktor NML"));
    EXPECT_EQ(dlg->calls.back().text, QStringLiteral("2 track(s) exported."));

    dlg->paths.push_back(path("crate.m3u"));
    s->_id3_serato_export();
    EXPECT_EQ(dlg->calls.back().title, QStringLiteral("Serato M3U"));
    // The entry is built from the file itself: 2 seconds of audio, artist X and title Alpha, as
    // SetUp wrote them.
    EXPECT_TRUE(bytes_of(path("crate.m3u")).startsWith("#EXTM3U\n#EXTINF:2,X - Alpha\n"));

    // the output may not be one of the loaded files
    const QByteArray audio = bytes_of(a);
    dlg->paths.push_back(a);
    s->_id3_serato_export();
    EXPECT_TRUE(status().startsWith(QStringLiteral("✗ Export failed: "))) << status().toStdString();
    EXPECT_EQ(bytes_of(a), audio);
    // cancelled: nothing happens
    const size_t calls = dlg->calls.size();
    // With no path queued the save dialog comes back as cancelled. One more recorded call means
    // that no report followed it.
    s->_id3_traktor_export();
    EXPECT_EQ(dlg->calls.size(), calls + 1); // the save dialog only
}

// A file whose path the format cannot hold is left out and counted; the others are written.
TEST_F(ExportsScreen, DjSoftwareExportsCountTheFilesTheyLeaveOut) {
    // M3U is read line by line, so a path with a line break in it would fall apart into two
    // entries.
    const QString odd = path("line\nbreak.wav");
    write_sine(odd, 1.0, 0.1);
    load({a, odd});
    dlg->paths.push_back(path("crate.m3u"));
    s->_id3_serato_export();
    const QString left = QStringLiteral("1 file(s) left out: their path cannot be written in this format.");
    // The message box gives the count and then the files left out; the status line carries only
    // the second sentence.
    EXPECT_EQ(dlg->calls.back().text, QStringLiteral("1 track(s) exported.\n") + left);
    EXPECT_EQ(status(), left);
    EXPECT_EQ(bytes_of(path("crate.m3u")).count("#EXTINF"), 1);
    // Rekordbox percent-encodes the line break: nothing is left out
    dlg->paths.push_back(path("rb.xml"));
    s->_id3_rekordbox_export();
    EXPECT_EQ(status(), QStringLiteral("✓ Rekordbox XML exported — 2 tracks"));
}

// Every export format has its button on the board, and the board's file and the CLI's are
// the same bytes.
TEST_F(ExportsScreen, EveryFormatsButtonAndCliNameWriteTheSameFile) {
    QStringList names;
    for (QPushButton* btn : s->_batch_export_buttons()) names << btn->objectName();
    // The import button belongs to the same group, so there are five buttons for four formats.
    EXPECT_EQ(names, (QStringList{"batch_csv_export_btn", "batch_csv_import_btn", "batch_rekordbox_btn",
                                  "batch_traktor_btn", "batch_serato_btn"}));
    load({a, b});
    QTemporaryDir home;
    const sorvane::testing::CliRun help = sorvane::testing::run_cli({"--help"}, home.path(), dir.path());
    EXPECT_TRUE(
        help.out.contains(QStringLiteral("  export rekordbox|traktor|serato|csv --out PATH FILE...\n")))
        << help.out.toStdString();
    // A new format has to be added here and to the button names above, so neither list can grow
    // unnoticed.
    ASSERT_EQ(export_formats().size(), 4u);
    for (const ExportFormat& f : export_formats()) {
        SCOPED_TRACE(f.cli_name);
        QPushButton* btn = s->export_button(f.kind);
        ASSERT_NE(btn, nullptr);
        EXPECT_TRUE(s->_batch_export_buttons().contains(btn));
        EXPECT_EQ(btn->text(), _(QLatin1String(f.button_key)));
        // Compares addresses: the lookup has to give the table's own entry and not merely an equal
        // one.
        EXPECT_EQ(export_format_named(QLatin1String(f.cli_name)), &f);
        // The board adds the extension to the chosen name and the CLI writes to the very name it
        // is given: board_rekordbox becomes board_rekordbox.xml, while cli_rekordbox stays as it
        // is.
        const QString board_file = path(QStringLiteral("board_") + QLatin1String(f.cli_name));
        dlg->paths.push_back(board_file);
        btn->click();
        const QByteArray from_board = bytes_of(board_file + QLatin1String(f.ext));
        // Must hold before the comparison below, which would also pass if both files were missing.
        ASSERT_FALSE(from_board.isEmpty());
        const QString cli_file = QStringLiteral("cli_") + QLatin1String(f.cli_name);
        // The CLI runs in the test folder and gets bare file names in the order the board has them
        // loaded. Equal bytes therefore also mean that both sides resolve the names alike.
        const sorvane::testing::CliRun r = sorvane::testing::run_cli(
            {"export", QLatin1String(f.cli_name), "--out", cli_file, "a.wav", "b.wav"}, home.path(),
            dir.path());
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(bytes_of(path(cli_file)), from_board);
    }
    EXPECT_EQ(export_format_named(QStringLiteral("engine")), nullptr);
}

} // namespace
