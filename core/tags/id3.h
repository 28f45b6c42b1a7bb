#pragma once
// The ID3v2 tag codec: tag bytes <-> tag map (and cover). Pure functions without state,
// safe to call from any thread.
//
// Reading is lenient and never fails outward; it reads versions 2.2, 2.3 and 2.4 into the
// same keys. Writing always produces the same layout: header version 2.3, plain 32-bit
// frame sizes, no padding, no extended header, and only what version 2.3 defines, so that
// readers of 2.3 alone (id3lib, eyeD3) see every field: text in ISO-8859-1 when it fits,
// else UTF-16 with a byte-order mark; the date in TDRC and also in TYER, TDAT and TIME.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane {

// Field key -> text. A missing key means empty text.
using TagMap = std::map<QString, QString>;
// Raw bytes of an embedded picture as stored (JPEG or PNG), or std::nullopt for "no cover".
using Cover = std::optional<QByteArray>;

// Key -> four-letter frame identifier for the eleven text frames and `comment` -> COMM.
extern const std::vector<std::pair<QString, QByteArray>> _EASY_TO_FID;
// The inverse for the eleven text frames (without COMM).
extern const std::map<QByteArray, QString> _FID_TO_EASY;

QByteArray _syncsafe_enc(uint32_t value);
uint32_t _syncsafe_dec(const QByteArray& bytes);

QString _decode_text_frame(const QByteArray& payload);
QString _decode_comm_frame(const QByteArray& payload);
TagMap _parse_id3v2_frames(const QByteArray& area, int major);
TagMap _read_id3v2(const QByteArray& data);
QByteArray _build_id3v2(const TagMap& tags, const Cover& cover);
// `_build_id3v2` for a tag that replaces `old_tag`: a cover that is the old tag's cover
// picture unchanged keeps that frame's picture type, MIME type and description.
QByteArray _id3_build_replacing(const QByteArray& old_tag, const TagMap& tags, const Cover& cover);
QByteArray _strip_id3v2(const QByteArray& data);
Cover _decode_apic_frame(const QByteArray& payload);
QByteArray _encode_apic_frame(const QByteArray& picture);
Cover _extract_cover_from_id3v2(const QByteArray& data);

// ---- pieces shared with the tag access layer ----

// The largest tag size the header can declare.
inline constexpr uint32_t ID3_MAX_TAG_SIZE = 268435455u;

// One frame of an existing tag, as a version-2.3 frame would hold it: the payload is
// plain (unsynchronisation undone, data-length indicator removed), flags are in
// version-2.3 layout. Version-2.2 identifiers are translated where the payload layout is
// the same; `carriable` is false for frames that cannot be written back exactly
// (encrypted, untranslatable version-2.2 frames).
//
// A compressed frame keeps its packed bytes until someone needs its contents: only the
// frames that are read or carried are inflated, within a budget per tag.
struct Id3Frame {
    QByteArray id;
    QByteArray payload; // may still start with the grouping byte, see `group`
    uint8_t flags[2] = {0, 0};
    bool group = false; // payload begins with a group identifier byte
    bool carriable = true;
    bool readable = true;     // false: contents unknown (encrypted, broken compression)
    bool compressed = false;  // payload (after the grouping byte) is still zlib data
    bool over_budget = false; // left packed: inflating it would pass the tag's budget
    uint32_t plain_size = 0;  // size the frame claims for its inflated contents
    QByteArray body() const { return group ? payload.mid(1) : payload; }
};

// How many inflated bytes one tag may cost at most, all compressed frames together.
inline constexpr uint32_t ID3_INFLATE_BUDGET = 32u * 1024 * 1024;

// Inflated bytes still allowed while one tag is being read.
struct InflateBudget {
    uint64_t left = ID3_INFLATE_BUDGET;
};

// Inflates a compressed frame in place (a no-op for plain ones). Returns false and marks
// the frame unreadable and not carriable when its data is broken or passes the budget.
bool _id3_inflate(Id3Frame& frame, InflateBudget& budget);

// All frames of the tag at the start of `data` (empty when there is none), compressed
// ones inflated within one tag's budget.
std::vector<Id3Frame> _id3_frames(const QByteArray& data);

// Frames of the old tag that a new tag built from `tags` and `cover` does not express,
// in their original order, encoded as version-2.3 frames (header + payload). When the
// new tag leaves the comment or the rating empty while a carried frame would be read as
// one, an empty comment or a rating-0 popularimeter of our own comes first, so the carried
// frame stays without being read back as the field.
// `too_large`, when given, receives the identifier of a frame that should be carried but
// could not be inflated within the budget (the caller must then refuse the write).
QByteArray _id3_carried_frames(const QByteArray& old_tag, const TagMap& tags, const Cover& cover,
                               QByteArray* too_large = nullptr);

// The map `_read_id3v2` gives for a tag built from `tags` alone, empty values left out:
// what the codec reads back from the map (trimmed, trailing zeros and a leading byte-order
// mark gone, invalid ratings left out).
TagMap _id3_expected_map(const TagMap& tags);

// Whether the tag at the start of `data` holds at least one frame (nothing is inflated).
bool _id3_has_frames(const QByteArray& data);

// Size of the leading tag including header and footer; 0 when `data` does not begin
// with one. Needs only the first 10 bytes.
uint64_t _id3v2_total_size(const QByteArray& head);

} // namespace sorvane
