#pragma once
// The tags CSV: written by the export, read back by the import, edited in a spreadsheet
// between. UTF-8 (the export writes a byte-order mark, the import accepts either), ";"
// between fields, double quotes around fields that need them, CR LF after every record.
// Header: "Dateiname" and the fourteen editor keys.
#include "core/jobs.h"
#include "core/tags/tags.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace sorvane {

// "Dateiname" and the fourteen keys, in column order.
const QStringList& CSV_COLUMNS();
// Tags of a file by path; the export takes them from the library index where it has one.
using TagSource = std::function<TagMap(const QString& path)>;

// One field as written: quoted (inner quotes doubled) when it holds ";", a double quote,
// CR or LF.
QString csv_field(const QString& value);
// The whole export: byte-order mark, header, one record per file in list order.
QByteArray tags_csv(const QStringList& files, const TagSource& tags = read_tags);

// Records of a CSV text, each a list of fields. Quoted fields may hold line breaks;
// CR LF, LF and CR all end a record; empty lines give no record.
std::vector<QStringList> parse_csv_records(const QString& text);

// The same rules over text that arrives in pieces: each record is handed on as soon as it
// ends, so only one record is held at a time. Throws std::runtime_error when a record
// grows beyond `max_record_chars`.
class CsvRecordReader {
public:
    using Sink = std::function<void(QStringList&&)>;
    explicit CsvRecordReader(Sink sink, qsizetype max_record_chars = 4 * 1024 * 1024)
        : sink_(std::move(sink)), max_(max_record_chars) {}
    void feed(QStringView text);
    void finish();

private:
    void end_record();
    Sink sink_;
    qsizetype max_;
    QStringList fields_;
    QString field_;
    qsizetype held_ = 0; // characters of the record so far
    bool in_quotes_ = false;
    bool quote_in_quotes_ = false; // a '"' inside quotes: doubled, or the end of the quotes
    bool after_cr_ = false;        // a CR ended the record: a LF right after it belongs to it
    bool any_ = false;             // the record has begun
};

struct CsvRecord {
    QString name;                                    // the "Dateiname" value
    std::vector<std::pair<QString, QString>> values; // columns the record has a value for
};
struct CsvTable {
    QStringList header;
    std::vector<CsvRecord> records;
};
// Reads the bytes: strict UTF-8 (optional byte-order mark). Throws std::runtime_error with
// the reason when they are no UTF-8 text.
CsvTable decode_tags_csv(const QByteArray& bytes);
// A table whose header has no "Dateiname" column, or without records, is not a tags CSV.
bool csv_table_valid(const CsvTable& t);

// Largest CSV file an import reads.
constexpr qint64 CSV_MAX_BYTES = qint64(1) << 30;

struct CsvMatch {
    CsvRecord record;
    QString path;
};
// Each record goes to a loaded file of its name (exact, letter case included). When
// several loaded files share a name, the k-th record of that name goes to the k-th of
// those files, and records beyond their number to the last of them. CSV order.
std::vector<CsvMatch> match_csv(const CsvTable& t, const QStringList& loaded);

struct CsvImportPlan {
    bool valid = false;            // the table has a "Dateiname" column and a record
    std::vector<CsvMatch> matches; // as match_csv gives them
};
// Reads the CSV file at `path` (a regular file of at most CSV_MAX_BYTES) in pieces and
// keeps only the records that match one of `loaded`: memory follows the matches, not the
// file. Same result as decode_tags_csv, csv_table_valid and match_csv over the whole file.
// Throws std::runtime_error with the reason when the file cannot be opened or read or is
// no UTF-8 text.
CsvImportPlan read_csv_import(const QString& path, const QStringList& loaded);

// The edit one record makes: every editor key the record has a value for is set (an
// empty value removes the field); everything else stays.
void apply_csv_record(const CsvRecord& r, TagMap& tags);

struct CsvImportResult {
    int ok = 0;
    int errors = 0;
};
// Writes the matches one after another (a file may be matched twice) through the tag
// layer, logging "  ✓ name" or "  ✗ name: why"; `progress(i)` after match i.
CsvImportResult import_csv_matches(const std::vector<CsvMatch>& matches, const LogFn& log,
                                   const std::function<void(int)>& progress = {});
QString csv_import_header(int n);
// "\nDone — 3 imported" and the error count when there were errors.
QString csv_import_summary(const CsvImportResult& r);

} // namespace sorvane
