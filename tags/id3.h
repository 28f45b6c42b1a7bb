#pragma once
// The ID3v2 tag codec: tag bytes <-> tag map (and cover). Pure functions without state,
// safe to call from any thread.
//
// Reading is lenient and never fails outward; it reads versions 2.2, 2.3 and 2.4 into the
// same keys. Writing always produces the same layout: header version 2.3, plain 32-bit
// frame sizes, UTF-8 text, no padding, no extended header.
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
QByteArray _strip_id3v2(const QByteArray& data);
Cover _decode_apic_frame(const QByteArray& payload);
QByteArray _encode_apic_frame(const QByteArray& picture);
Cover _extract_cover_from_id3v2(const QByteArray& data);

// ---- pieces shared with the tag access layer ----

// The largest tag size the header can declare.
inline constexpr uint32_t ID3_MAX_TAG_SIZE = 268435455u;

// One frame of an existing tag, as a version-2.3 frame would hold it: the payload is
// plain (unsynchronisation undone, data-length indicator and compression removed),
// flags are in version-2.3 layout. Version-2.2 identifiers are translated where the
// payload layout is the same; `carriable` is false for frames that cannot be written
// back exactly (encrypted, untranslatable version-2.2 frames).
struct Id3Frame {
    QByteArray id;
    QByteArray payload;  // may still start with the grouping byte, see `group`
    uint8_t flags[2] = {0, 0};
    bool group = false;  // payload begins with a group identifier byte
    bool carriable = true;
    bool readable = true;  // false: contents unknown (encrypted, broken compression)
    QByteArray body() const { return group ? payload.mid(1) : payload; }
};

// All frames of the tag at the start of `data` (empty when there is none).
std::vector<Id3Frame> _id3_frames(const QByteArray& data);

// Frames of the old tag that a new tag built from `tags` and `cover` does not express,
// in their original order, encoded as version-2.3 frames (header + payload).
QByteArray _id3_carried_frames(const QByteArray& old_tag, const TagMap& tags, const Cover& cover);

// The map `_read_id3v2` gives for a tag built from `tags`: trimmed, empty values and
// invalid ratings left out.
TagMap _id3_expected_map(const TagMap& tags);

// Size of the leading tag including header and footer; 0 when `data` does not begin
// with one. Needs only the first 10 bytes.
uint64_t _id3v2_total_size(const QByteArray& head);

}  // namespace sorvane
