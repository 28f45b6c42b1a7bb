#pragma once
// The tags CSV: written by the export, read back by the import, edited in a spreadsheet
// between. UTF-8 (the export writes a byte-order mark, the import accepts either), ";"
// between fields, double quotes around fields that need them, CR LF after every record.
// Header: "Dateiname" and the fourteen editor keys.
#include "app/jobs.h"
#include "tags/tags.h"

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

struct CsvMatch {
    CsvRecord record;
    QString path;
};
// Each record goes to a loaded file of its name (exact, letter case included). When
// several loaded files share a name, the k-th record of that name goes to the k-th of
// those files, and records beyond their number to the last of them. CSV order.
std::vector<CsvMatch> match_csv(const CsvTable& t, const QStringList& loaded);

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
