/*
 * Turns tag maps into semicolon-separated text for the export, and such text back into tag edits
 * for the import. On the way in, Utf8Pieces decodes the bytes, CsvRecordReader cuts the text into
 * records, TableBuilder pairs each record with the header and Matcher picks the loaded file.
 * decode_tags_csv does this for a whole buffer and leaves the matching to match_csv, while
 * read_csv_import works piece by piece. Each stage keeps state between calls, so input must arrive
 * in order.
 */
#include "core/library/csv.h"

#include "core/i18n.h"
#include "platform/user_file.h"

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
    QString v = value;
    // Inner quotes are doubled before the outer pair is added, or the outer pair would be doubled
    // too: a"b becomes a""b and then "a""b".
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
            // A missing key still writes an empty field, which keeps the later values under their
            // own columns.
            fields << (it == t.end() ? QString() : it->second);
        }
        record(fields);
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

void CsvRecordReader::end_record() {
    // An empty line never sets any_, so the sink gets nothing; a line holding only "" does set it
    // and gives one empty field.
    if (any_) {
        fields_ << field_;
        sink_(std::move(fields_));
    }
    fields_ = QStringList();
    field_.clear();
    held_ = 0;
    any_ = false;
}

// The member flags carry the state into the next call, so a piece may end anywhere, even between
// two quotes. In "a""b";c the second quote sets quote_in_quotes_, the third adds one quote to the
// field, the fourth sets the flag again, and the semicolon closes the quoted part, leaving a"b.
void CsvRecordReader::feed(QStringView text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (after_cr_) {
            after_cr_ = false;
            if (c == u'\n') continue;
        }
        if (quote_in_quotes_) {
            quote_in_quotes_ = false;
            if (c == u'"') {
                field_ += c;
                continue;
            }
            in_quotes_ = false; // the quote ended the quoted part; c is read as usual
        }
        // Separators and opening quotes count as well as field text. An unclosed quote turns the
        // rest of the input into one record, and this limit stops it from growing.
        if (++held_ > max_) throw std::runtime_error("Datensatz zu lang");
        if (in_quotes_) {
            if (c == u'"')
                quote_in_quotes_ = true;
            else
                field_ += c;
            continue;
        }
        if (c == u'"' && field_.isEmpty()) {
            in_quotes_ = true;
            any_ = true;
        } else if (c == u';') {
            fields_ << field_;
            field_.clear();
            any_ = true;
        } else if (c == u'\r' || c == u'\n') {
            after_cr_ = c == u'\r';
            end_record();
        } else {
            field_ += c;
            any_ = true;
        }
    }
}

// Hands on a last record that has no line break after it; an unclosed quote simply ends with the
// text.
void CsvRecordReader::finish() {
    quote_in_quotes_ = false;
    in_quotes_ = false;
    after_cr_ = false;
    end_record();
}

std::vector<QStringList> parse_csv_records(const QString& text) {
    std::vector<QStringList> out;
    CsvRecordReader reader([&out](QStringList&& r) { out.push_back(std::move(r)); }, text.size() + 1);
    reader.feed(text);
    reader.finish();
    return out;
}

namespace {

const char UTF8_ERROR[] = "Datei ist kein gültiger UTF-8-Text";

// Strict UTF-8 over pieces: a sequence cut at a piece's end waits for the next piece.
class Utf8Pieces {
public:
    // Returns the complete characters and keeps an unfinished one in carry_: if a piece ends in
    // C3, the first byte of ü (C3 BC), that byte is put before the next piece. With `last` set
    // nothing is kept back, so a cut-off sequence reaches the decoder.
    QString decode(QByteArray bytes, bool last) {
        if (first_) {
            first_ = false;
            bytes = carry_ + bytes;
            carry_.clear();
            if (bytes.size() < 3 && !last && QByteArray("\xEF\xBB\xBF").startsWith(bytes)) {
                carry_ = bytes; // too short to tell the byte-order mark yet
                first_ = true;
                return {};
            }
            if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
        } else if (!carry_.isEmpty()) {
            bytes.prepend(carry_);
            carry_.clear();
        }
        if (!last) {
            // keep back an unfinished sequence at the end
            qsizetype k = bytes.size();
            int back = 0;
            while (k > 0 && back < 3 && (uchar(bytes[k - 1]) & 0xC0) == 0x80) {
                --k;
                ++back;
            }
            if (k > 0) {
                const uchar lead = uchar(bytes[k - 1]);
                // A piece ending in E2 82 has back = 1 and len = 3, so both bytes are carried; one
                // ending in C3 BC has len = 2, is complete and stays. A stray continuation byte
                // gets length 1 and is left to the decoder.
                const int len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
                if (len > back + 1) {
                    carry_ = bytes.mid(k - 1);
                    bytes.truncate(k - 1);
                }
            }
        }
        QStringDecoder dec(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = dec.decode(bytes);
        // a file in another encoding would put replacement characters into every tag
        if (dec.hasError()) throw std::runtime_error(UTF8_ERROR);
        return text;
    }

private:
    QByteArray carry_;
    bool first_ = true;
};

// Turns header and records into CsvRecords as decode_tags_csv does.
class TableBuilder {
public:
    explicit TableBuilder(std::function<void(CsvRecord&&)> take) : take_(std::move(take)) {}
    // The first row becomes the header; later rows are paired with it by position. Fields beyond
    // the header are dropped. Columns a short row does not reach get no value, which leaves their
    // tags alone, where an empty value would remove them.
    void add(QStringList&& row) {
        if (!have_header_) {
            have_header_ = true;
            header_ = std::move(row);
            name_col_ = header_.indexOf(NAME_COLUMN);
            return;
        }
        ++records_;
        CsvRecord rec;
        // Copied before the loop below moves the fields out of the row. Without a name column it
        // stays empty, which matches no file.
        if (name_col_ >= 0 && name_col_ < row.size()) rec.name = row[name_col_];
        for (qsizetype c = 0; c < header_.size() && c < row.size(); ++c)
            rec.values.emplace_back(header_[c], std::move(row[c]));
        take_(std::move(rec));
    }
    const QStringList& header() const { return header_; }
    qsizetype records() const { return records_; }

private:
    std::function<void(CsvRecord&&)> take_;
    QStringList header_;
    bool have_header_ = false;
    qsizetype name_col_ = -1;
    qsizetype records_ = 0;
};

// Same-named loaded files take the records of their name in turn (see match_csv).
class Matcher {
public:
    explicit Matcher(const QStringList& loaded) {
        for (const QString& p : loaded) by_name_[file_name(p)].append(p);
    }
    // Each call for a known name uses up one turn, so call it once per record, in record order.
    // With two loaded files of one name, three calls give k = 0, 1, 2, and min(k, 1) picks the
    // first, the second and the second again.
    std::optional<QString> match(const QString& name) {
        const auto it = by_name_.constFind(name);
        if (it == by_name_.constEnd() || name.isEmpty()) return std::nullopt;
        const int k = seen_[name]++;
        const QStringList& paths = it.value();
        return paths[std::min<qsizetype>(k, paths.size() - 1)];
    }
    bool knows(const QString& name) const { return !name.isEmpty() && by_name_.contains(name); }

private:
    QHash<QString, QStringList> by_name_; // name -> loaded files of that name, in list order
    QHash<QString, int> seen_;
};

} // namespace

CsvTable decode_tags_csv(const QByteArray& bytes) {
    CsvTable t;
    TableBuilder table([&t](CsvRecord&& r) { t.records.push_back(std::move(r)); });
    // The limit counts UTF-16 units, and UTF-8 text never has more of those than bytes, so no
    // record can exceed it.
    CsvRecordReader reader([&table](QStringList&& row) { table.add(std::move(row)); }, bytes.size() + 1);
    reader.feed(Utf8Pieces().decode(bytes, true));
    reader.finish();
    t.header = table.header();
    return t;
}

CsvImportPlan read_csv_import(const QString& path, const QStringList& loaded) {
    QFile file;
    QString why;
    if (!open_user_file(file, path, CSV_MAX_BYTES, &why)) throw std::runtime_error(why.toStdString());
    Matcher matcher(loaded);
    CsvImportPlan plan;
    TableBuilder table([&plan, &matcher](CsvRecord&& r) {
        // only the records of loaded names are kept
        if (!matcher.knows(r.name)) return;
        // knows() was true, so match() has a value. The path is taken before r is moved into the
        // plan, because the lookup reads r.name.
        const QString p = *matcher.match(r.name);
        plan.matches.push_back({std::move(r), p});
    });
    CsvRecordReader reader([&table](QStringList&& row) { table.add(std::move(row)); });
    Utf8Pieces utf8;
    constexpr qint64 PIECE = 1 << 20;
    qint64 total = 0;
    for (;;) {
        QByteArray piece = file.read(PIECE);
        if (piece.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                throw std::runtime_error(file.errorString().toStdString());
            break;
        }
        total += piece.size();
        if (total > CSV_MAX_BYTES) throw std::runtime_error(too_large_text(CSV_MAX_BYTES).toStdString());
        reader.feed(utf8.decode(std::move(piece), false));
    }
    // Flushes what the decoder held back at the end of the file, so it has to come before
    // finish().
    reader.feed(utf8.decode(QByteArray(), true));
    reader.finish();
    // records() also counts rows without a loaded file, so a proper CSV that matches nothing is
    // still valid.
    plan.valid = table.header().contains(NAME_COLUMN) && table.records() > 0;
    if (!plan.valid) plan.matches.clear();
    return plan;
}

bool csv_table_valid(const CsvTable& t) {
    return t.header.contains(NAME_COLUMN) && !t.records.empty();
}

std::vector<CsvMatch> match_csv(const CsvTable& t, const QStringList& loaded) {
    Matcher matcher(loaded);
    std::vector<CsvMatch> out;
    for (const CsvRecord& r : t.records)
        if (const std::optional<QString> p = matcher.match(r.name)) out.push_back({r, *p});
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
            // Stops after an empty value too, so a later column of the same name cannot bring the
            // tag back.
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
            const TagWriteResult result =
                update_tags(m.path, [&m](TagMap& t, Cover&) { apply_csv_record(m.record, t); });
            if (result.ok()) {
                log(QStringLiteral("  ✓ ") + name + QStringLiteral("\n"));
                ++r.ok;
            } else {
                log(QStringLiteral("  ✗ ") + name + QStringLiteral(": ") + result.text +
                    QStringLiteral("\n"));
                ++r.errors;
            }
        } catch (...) {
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
