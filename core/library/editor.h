#pragma once
// The tag editor's rules that need no widget: snapshots and the undo history, the change
// list of the review, what a save writes, the rating check, the Camelot and star labels,
// the cover file check and the analysis status text.
#include "core/tags/tags.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <optional>
#include <vector>

namespace sorvane {

// The fourteen field texts (by key, exactly as typed) and the editor's cover.
struct EditorSnapshot {
    TagMap fields;
    Cover cover;
    bool operator==(const EditorSnapshot&) const = default;
};

// Undo entries, oldest first; the oldest goes when more than `limit` are held.
class UndoHistory {
public:
    static constexpr int LIMIT = 20;
    explicit UndoHistory(int limit = LIMIT) : limit_(limit) {}
    void push(EditorSnapshot s);
    // The newest entry, taken off; nothing when empty.
    std::optional<EditorSnapshot> pop();
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    int size() const { return int(entries_.size()); }

private:
    int limit_;
    std::deque<EditorSnapshot> entries_;
};

// One line of the change review.
struct FieldChange {
    QString key;
    QString label; // the fixed German label of ID3_FIELDS
    QString before;
    QString after;
    bool operator==(const FieldChange&) const = default;
};
// The fields, in ID3_FIELDS order, whose typed text differs from the file's present value
// (a missing key counts as empty; white space alone is a difference).
std::vector<FieldChange> field_changes(const TagMap& typed, const TagMap& present);
// Byte for byte; no cover differs from any bytes, also from empty ones.
bool cover_changed(const Cover& editor, const Cover& stored);
// What a save writes: the fourteen typed texts, and every other key the file holds now
// (the ReplayGain values) with its present value.
TagMap tags_to_save(const TagMap& typed, const TagMap& present);
// A review cell: the text, or "—" for empty text.
QString review_cell(const QString& text);

// The rating field takes a whole number 1 to 5 or nothing (white space around is allowed):
// anything else would be dropped by the codec while the save reports success.
bool rating_acceptable(const QString& text);
// "★★★★☆" for "4"; empty for anything but 1 to 5.
QString star_label(const QString& rating);
// The Camelot code of the key field's text (trimmed, exact case), or empty text.
QString camelot_label(const QString& key);

// ---- cover files ----

enum class ImageKind { Unknown, Jpeg, Png };
// By the first bytes, not by the name.
ImageKind sniff_image(const QByteArray& bytes);
// A picked cover: its bytes, or the message for the status line (after "✗ ").
struct CoverFile {
    Cover bytes;
    QString error;
};
// Reads at most COVER_MAX_BYTES + 1 bytes; refuses a missing or unreadable file, an empty
// file, a file over the cap and anything that is not a JPEG or PNG picture.
CoverFile read_cover_file(const QString& path);

// The status after a single-file analysis: "BPM: x  Tonart: y — please review and save", or
// the failure text when both results are empty.
QString analyse_status(const QString& bpm, const QString& key);

} // namespace sorvane
