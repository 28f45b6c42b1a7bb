/*
 * Compares what was typed in the tag editor with what a file holds, merges the two for a save, and
 * checks ratings and cover files. field_changes and tags_to_save walk the same ID3_FIELDS table
 * and read a missing key as empty text, so the review covers the fields a save replaces. Only
 * UndoHistory keeps state between calls.
 */
#include "core/library/editor.h"

#include "core/i18n.h"
#include "core/tools/keys.h"
#include "platform/user_file.h"

#include <QFile>
#include <QFileInfo>

namespace sorvane {

void UndoHistory::push(EditorSnapshot s) {
    // The new entry counts towards the limit: at 20, the 21st push drops the first, and a limit of
    // 0 keeps nothing.
    entries_.push_back(std::move(s));
    while (int(entries_.size()) > limit_) entries_.pop_front();
}

std::optional<EditorSnapshot> UndoHistory::pop() {
    if (entries_.empty()) return std::nullopt;
    EditorSnapshot s = std::move(entries_.back());
    entries_.pop_back();
    return s;
}

namespace {
QString value_of(const TagMap& m, const QString& key) {
    const auto it = m.find(key);
    return it == m.end() ? QString() : it->second;
}
} // namespace

std::vector<FieldChange> field_changes(const TagMap& typed, const TagMap& present) {
    std::vector<FieldChange> out;
    for (const auto& [key, label] : ID3_FIELDS) {
        const QString before = value_of(present, key), after = value_of(typed, key);
        if (before != after) out.push_back({key, label, before, after});
    }
    return out;
}

bool cover_changed(const Cover& editor, const Cover& stored) {
    if (editor.has_value() != stored.has_value()) return true;
    return editor && *editor != *stored;
}

TagMap tags_to_save(const TagMap& typed, const TagMap& present) {
    TagMap out = present;
    // A key missing from `typed` is written as empty text, so a cleared field replaces the present
    // value and does not survive the save.
    for (const auto& f : ID3_FIELDS) out[f.first] = value_of(typed, f.first);
    return out;
}

QString review_cell(const QString& text) {
    return text.isEmpty() ? QStringLiteral("—") : text;
}

bool rating_acceptable(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() || (t.size() == 1 && t[0] >= QLatin1Char('1') && t[0] <= QLatin1Char('5'));
}

QString star_label(const QString& rating) {
    const QString t = rating.trimmed();
    if (t.size() != 1 || t[0] < QLatin1Char('1') || t[0] > QLatin1Char('5')) return {};
    // The range check above keeps n within 1 to 5, so 5 - n is never negative: "4" gives four
    // filled stars and one open one.
    const int n = t[0].unicode() - '0';
    return QString(n, QChar(0x2605)) + QString(5 - n, QChar(0x2606));
}

QString camelot_label(const QString& key) {
    return camelot_code(key);
}

ImageKind sniff_image(const QByteArray& bytes) {
    if (bytes.startsWith(QByteArray::fromHex("ffd8ff"))) return ImageKind::Jpeg;
    if (bytes.startsWith(QByteArray::fromHex("89504e470d0a1a0a"))) return ImageKind::Png;
    return ImageKind::Unknown;
}

CoverFile read_cover_file(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    QString why;
    const std::optional<QByteArray> read = read_user_file(path, COVER_MAX_BYTES, &why);
    // The reason comes back only as text, so the cap is recognised by comparing with
    // too_large_text for the same limit; both calls must use COVER_MAX_BYTES.
    if (!read && why == too_large_text(COVER_MAX_BYTES))
        return {std::nullopt, _("id3_cover_too_large", {{"name", name}, {"mb", int(COVER_MAX_BYTES >> 20)}})};
    if (!read) return {std::nullopt, _("id3_cover_unreadable", {{"name", name}})};
    const QByteArray& bytes = *read;
    // Tested before the signature, or an empty file would be reported as not being an image.
    if (bytes.isEmpty()) return {std::nullopt, _("id3_cover_empty", {{"name", name}})};
    if (sniff_image(bytes) == ImageKind::Unknown)
        return {std::nullopt, _("id3_cover_not_image", {{"name", name}})};
    return {bytes, QString()};
}

QString analyse_status(const QString& bpm, const QString& key) {
    QStringList parts;
    if (!bpm.isEmpty()) parts << QStringLiteral("BPM: ") + bpm;
    if (!key.isEmpty()) parts << QStringLiteral("Tonart: ") + key;
    if (parts.isEmpty()) return _("id3_analyse_failed");
    return parts.join(QStringLiteral("  ")) + QStringLiteral(" — ") + _("id3_analyse_check_save");
}

} // namespace sorvane
