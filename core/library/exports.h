#pragma once
// The exports for DJ software (Rekordbox XML, Traktor NML, Serato M3U) and the writing of
// every export file (CSV included): built whole in memory, then written atomically.
#include "core/tags/tags.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace sorvane {

class LibraryIndex;

// Which platform's path rules the files follow. Linux takes macOS's forms, except for
// Traktor's locations, which Mixxx reads there.
enum class PathStyle { Windows, MacOS, Linux };
PathStyle native_path_style();
// CR LF on Windows, LF elsewhere.
QByteArray line_break(PathStyle style);

// What an export needs of one file.
struct ExportTrack {
    QString path;        // absolute, in the platform's own form
    TagMap tags;         // empty when they cannot be read
    qint64 size = -1;    // bytes; -1 when the file cannot be found
    qint64 frames = -1;  // libsndfile's frame count; -1 when it cannot read the file
    int samplerate = 0;  // Hz, from libsndfile or the metadata reader; 0 when unknown
    qint64 seconds = -1; // whole seconds as File info shows them; -1 when unknown (0 is
                         // written as unknown too)
    int kbps = 0;        // the metadata reader's bit rate; 0 when unknown

    QString tag(const QString& key) const {
        const auto it = tags.find(key);
        return it == tags.end() ? QString() : it->second;
    }
};
// Reads tags and size and (with `audio`) File info's technical data from disk.
ExportTrack read_export_track(const QString& path, bool audio = true);
// The tracks of `files` in list order: from the library index when one is given (its
// entries are checked by stat), otherwise from disk.
std::vector<ExportTrack> export_tracks(const QStringList& files, LibraryIndex* index = nullptr,
                                       bool audio = true);

// A file an export leaves out because the format cannot hold its path, and why (a fixed
// German text, as the other failure texts).
struct LeftOut {
    QString path;
    QString why;
};
// Why `t`'s path cannot be written in `kind`'s format for `style`, or nothing.
enum class ExportKind { Rekordbox, Traktor, Serato, Csv };
std::optional<QString> unrepresentable(ExportKind kind, const ExportTrack& t, PathStyle style);

// ---- pieces, tested on their own
// Rekordbox's file URL: file://localhost/… (file:///C:/… on Windows, file://server/… for a
// network path), bytes outside A–Z a–z 0–9 - . _ ~ / percent-encoded.
QString rekordbox_location(const QString& path, PathStyle style);
// "128.00" from the tag's plain decimal; "0.00" when empty or not a number.
QString rekordbox_bpm(const QString& bpm);
// The track number before any "/" as a whole number ("3/12" gives "3"); "0" when none.
QString rekordbox_track_number(const QString& tracknumber);
// The date's four-digit year ("2021-05-03" gives "2021"); "0" when there is none.
QString rekordbox_year(const QString& date);
// A star rating "1" to "5" on the 0-255 scale of Rekordbox and Traktor (51 a star); 0 for
// anything else.
int rating_255(const QString& rating);
// A key in classic notation: a key name stays, a Camelot code ("8A", "08A") or an Open Key
// value ("1m", "1d") becomes the sharp name of its key ("Am", "C"); other text is unchanged.
QString classic_key(const QString& key);
// Traktor's key index: 0-11 the majors from C, 12-23 the minors from Cm; -1 for no key.
int traktor_key_index(const QString& key);
// Traktor's release date "YYYY/M/D" from "YYYY", "YYYY-MM" or "YYYY-MM-DD…" (a missing
// month or day is 1); empty when the date is none of these.
QString traktor_release_date(const QString& date);

struct TraktorLocation {
    QString dir, file, volume, volume_id, key;
};
// Traktor's own form: DIR "/:Users/:dj/:Music/:", VOLUME "Macintosh HD" (or NAME for a
// path under /Volumes/NAME/, or "C:" on Windows), KEY = VOLUME + DIR + FILE. On Linux the
// VOLUME is empty, so that DIR without its colons + FILE is the path (as Mixxx reads it).
TraktorLocation traktor_location(const QString& path, PathStyle style);

// "#EXTINF" display text: "artist - title" or the title alone (title: tag title, else the
// file name without extension); line breaks become spaces.
QString serato_display(const ExportTrack& t);
// Whole seconds, -1 when libsndfile could not read the file.
qint64 serato_duration(const ExportTrack& t);

// ---- documents
// Each leaves out the files whose path the format cannot hold and adds them to `left_out`;
// the counts in the document are those of the files written.
QByteArray rekordbox_xml(const std::vector<ExportTrack>& tracks, PathStyle style = native_path_style(),
                         std::vector<LeftOut>* left_out = nullptr);
// Throws std::runtime_error when a file's size is unknown (it vanished).
QByteArray traktor_nml(const std::vector<ExportTrack>& tracks, PathStyle style = native_path_style(),
                       std::vector<LeftOut>* left_out = nullptr);
QByteArray serato_m3u(const std::vector<ExportTrack>& tracks, PathStyle style = native_path_style(),
                      std::vector<LeftOut>* left_out = nullptr);

struct ExportOutcome {
    int written = 0;               // files in the document
    std::vector<LeftOut> left_out; // in list order
};
// As above, for the format of `kind`.
ExportOutcome write_export(ExportKind kind, const QString& out, const QStringList& files,
                           LibraryIndex* index = nullptr);

// ---- the formats
// Makes a format's document for `files` (from the index when one is given), adding the
// files it leaves out to `left_out`.
using ExportBuilder = QByteArray (*)(const QStringList& files, LibraryIndex* index,
                                     std::vector<LeftOut>* left_out);
// Where the window tells what became of an export.
enum class ExportNotice { StatusLine, MessageBox };
// One export format: what the board's button, its save dialog, its report and the CLI's
// `export NAME` need. Catalogue keys are plain keys; fixed texts are the same in every
// language.
struct ExportFormat {
    ExportKind kind;
    const char* name;       // fixed: the message boxes' title and the CLI's help
    const char* cli_name;   // the operand of `export`
    int board_place;        // the board shows the buttons in this order
    const char* button_key; // the button's text
    const char* title_key;  // the save dialog's title
    const char* done_key;   // {n}: the files written
    const char* failed_key; // {msg}: why
    const char* ext;        // added when the chosen name has none
    const char* type_key;   // the file type's name, or nullptr for the fixed `type`
    const char* type;
    const char* globs;     // the file type's patterns
    const char* all_globs; // the pattern beside "All Files"
    const char* suggested; // the dialog's initial file name, "" for none
    ExportNotice no_files; // where "No files loaded" goes
    ExportNotice done;     // where the done text goes (a message box titled `name`)
    ExportBuilder build;
};
// Every format, in the order the CLI lists them.
const std::vector<ExportFormat>& export_formats();
const ExportFormat& export_format(ExportKind kind);
// The format whose CLI name is `cli_name`, or nullptr.
const ExportFormat* export_format_named(const QString& cli_name);
// "rekordbox|traktor|…": the CLI names in the table's order, for the usage texts.
QString export_cli_names();
// "Rekordbox XML, Traktor NML, … or tags CSV": the formats' names for the CLI's help.
QString export_names();
// The formats in the board's order.
std::vector<const ExportFormat*> export_formats_on_board();
// The save dialog's file types: the format's own, then all files.
QString export_filter(const ExportFormat& f);

// Builds `f`'s document for `files` and writes it atomically to `out`. Throws
// std::runtime_error (reason as the status line shows it) when `out` is one of the loaded
// files, when building fails or when the file cannot be written; `out` is then unchanged.
ExportOutcome write_export(const ExportFormat& f, const QString& out, const QStringList& files,
                           LibraryIndex* index = nullptr);
// "  ✗ PATH: why" for a left-out file, as the CLI prints it.
QString left_out_line(const LeftOut& l);
// Throws when `out` names one of `files` (also through links or another spelling).
void refuse_loaded_target(const QString& out, const QStringList& files);

} // namespace sorvane
