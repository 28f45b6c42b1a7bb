/*
 * Turns the tags of a list of files into semicolon-separated text and carries edited text back
 * into the files. Export is one call to tags_csv, which passes each field through csv_field.
 * Import is a chain the caller drives: decode_tags_csv builds a table from parse_csv_records,
 * csv_table_valid judges it, match_csv pairs its records with loaded paths, and import_csv_matches
 * edits and saves each pair through apply_csv_record. The steps hand plain values to each other
 * and share just the column names.
 */
#include "library/csv.h"

#include "app/i18n.h"

#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <stdexcept>

namespace sorvane {

namespace {

const QString NAME_COLUMN = QStringLiteral("Dateiname");

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

const QStringList& CSV_COLUMNS() {
    static const QStringList cols = [] {
        QStringList c{NAME_COLUMN};
        for (const auto& f : ID3_FIELDS) c << f.first;
        return c;
    }();
    return cols;
}

QString csv_field(const QString& value) {
    bool quote = false;
    for (const QChar c : value) {
        if (c == u';' || c == u'"' || c == u'\r' || c == u'\n') {
            quote = true;
            break;
        }
    }
    if (!quote) return value;
    // The value say "hi" becomes "say ""hi""", which parse_csv_records turns back into the same
    // text.
    QString v = value;
    v.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

QByteArray tags_csv(const QStringList& files, const TagSource& tags) {
    QString text;
    auto record = [&text](const QStringList& fields) {
        for (qsizetype i = 0; i < fields.size(); ++i) {
            if (i) text += QLatin1Char(';');
            text += csv_field(fields[i]);
        }
        text += QLatin1String("\r\n");
    };
    record(CSV_COLUMNS());
    for (const QString& path : files) {
        const TagMap t = tags ? tags(path) : TagMap{};
        QStringList fields{file_name(path)};
        for (const auto& f : ID3_FIELDS) {
            const auto it = t.find(f.first);
            // A missing tag still takes up its cell, so the values stay under the header, which is
            // built in the same ID3_FIELDS order.
            fields << (it == t.end() ? QString() : it->second);
        }
        record(fields);
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

std::vector<QStringList> parse_csv_records(const QString& text) {
    std::vector<QStringList> out;
    QStringList fields;
    QString field;
    bool in_quotes = false;
    bool any = false; // the current record has begun (a field or a separator seen)
    auto end_record = [&] {
        // A blank line leaves any false and is dropped, while a line holding just ";" gives a
        // record of two empty fields.
        if (any) {
            fields << field;
            out.push_back(fields);
        }
        fields.clear();
        field.clear();
        any = false;
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (in_quotes) {
            if (c == u'"') {
                // Inside quotes a doubled quote stands for one, and a single one closes the quoted
                // part: "x;""y""";z gives the fields x;"y" and z.
                if (i + 1 < n && text[i + 1] == u'"') {
                    field += c;
                    ++i;
                } else
                    in_quotes = false;
            } else
                field += c;
            continue;
        }
        // A quote opens quoting just while the field is still empty, so 12" mix stays as typed.
        if (c == u'"' && field.isEmpty()) {
            in_quotes = true;
            any = true;
        } else if (c == u';') {
            fields << field;
            field.clear();
            any = true;
        } else if (c == u'\r' || c == u'\n') {
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
            end_record();
        } else {
            field += c;
            any = true;
        }
    }
    // Text that ends without a line break still has its last record pending; after a final line
    // break this adds nothing.
    end_record();
    return out;
}

CsvTable decode_tags_csv(const QByteArray& bytes) {
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF")) body.remove(0, 3);
    // Stateless makes a sequence cut off at the end of the bytes an error instead of the start of
    // a next chunk.
    QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() works lazily: the conversion to QString does the decoding, so hasError() has to be
    // asked after it.
    const QString text = dec.decode(body);
    // a file in another encoding would put replacement characters into every tag
    if (dec.hasError()) throw std::runtime_error("Datei ist kein gültiger UTF-8-Text");
    CsvTable t;
    std::vector<QStringList> rows = parse_csv_records(text);
    if (rows.empty()) return t;
    t.header = rows.front();
    const qsizetype name_col = t.header.indexOf(NAME_COLUMN);
    for (size_t r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        CsvRecord rec;
        // Without the name column, or in a row too short for it, the name stays empty and
        // match_csv skips the record.
        if (name_col >= 0 && name_col < row.size()) rec.name = row[name_col];
        // A short row has no value for its missing columns, so those tags survive the import,
        // unlike those with an empty cell. Cells beyond the header are dropped.
        for (qsizetype c = 0; c < t.header.size() && c < row.size(); ++c)
            rec.values.emplace_back(t.header[c], row[c]);
        t.records.push_back(std::move(rec));
    }
    return t;
}

bool csv_table_valid(const CsvTable& t) {
    return t.header.contains(NAME_COLUMN) && !t.records.empty();
}

std::vector<CsvMatch> match_csv(const CsvTable& t, const QStringList& loaded) {
    QHash<QString, QStringList> by_name; // name -> loaded files of that name, in list order
    for (const QString& p : loaded) by_name[file_name(p)].append(p);
    QHash<QString, int> seen;
    std::vector<CsvMatch> out;
    for (const CsvRecord& r : t.records) {
        const auto it = by_name.constFind(r.name);
        if (it == by_name.constEnd() || r.name.isEmpty()) continue;
        // Two loaded files named a.mp3 and three records of that name give k = 0, 1, 2 and so the
        // paths 0, 1, 1.
        const int k = seen[r.name]++;
        const QStringList& paths = it.value();
        out.push_back({r, paths[std::min<qsizetype>(k, paths.size() - 1)]});
    }
    return out;
}

void apply_csv_record(const CsvRecord& r, TagMap& tags) {
    for (const auto& f : ID3_FIELDS) {
        // a header may name a column twice: the first one counts
        for (const auto& [col, value] : r.values) {
            if (col != f.first) continue;
            if (value.isEmpty())
                tags.erase(f.first);
            else
                tags[f.first] = value;
            break;
        }
    }
}

CsvImportResult import_csv_matches(const std::vector<CsvMatch>& matches, const LogFn& log,
                                   const std::function<void(int)>& progress) {
    CsvImportResult r;
    int i = 0;
    for (const CsvMatch& m : matches) {
        const QString name = file_name(m.path);
        try {
            const QString result =
                update_tags(m.path, [&m](TagMap& t, Cover&) { apply_csv_record(m.record, t); });
            // Other returned texts are logged as the reason of a failure, so this literal has to
            // match what update_tags returns on success.
            if (result == QLatin1String("gespeichert")) {
                log(QStringLiteral("  ✓ ") + name + QStringLiteral("\n"));
                ++r.ok;
            } else {
                log(QStringLiteral("  ✗ ") + name + QStringLiteral(": ") + result + QStringLiteral("\n"));
                ++r.errors;
            }
        } catch (...) {
            // A file that throws is logged and counted, and the loop goes on with the next match.
            log(QStringLiteral("  ✗ ") + name + QStringLiteral(": ") +
                exception_text(std::current_exception()) + QStringLiteral("\n"));
            ++r.errors;
        }
        if (progress) progress(++i);
    }
    return r;
}

QString csv_import_header(int n) {
    return _(QStringLiteral("log_csv_import_header"), {{"n", n}});
}

QString csv_import_summary(const CsvImportResult& r) {
    QString s = _(QStringLiteral("log_csv_import_done"), {{"ok", r.ok}});
    if (r.errors > 0) s += _(QStringLiteral("log_errors"), {{"n", r.errors}});
    return s;
}

} // namespace sorvane
