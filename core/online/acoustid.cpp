/*
 * Identifies a recording by its sound: fpcalc makes a fingerprint of the file, AcoustID matches
 * it, and MusicBrainz adds album, year and release. acoustid_lookup runs these steps in order on
 * the calling thread and blocks until they end. An empty result means no match, while an
 * OnlineError means that fpcalc or the AcoustID request failed; a failed MusicBrainz request only
 * leaves its fields empty. The held application key is shared state behind a mutex, but the lookup
 * takes its key as an argument and does not read the held one.
 */
#include "core/online/acoustid.h"
#include "core/audio/ffmpeg.h"
#include "core/online/credentials.h"
#include "core/online/http.h"
#include "core/online/settings.h"
#include "platform/children.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

namespace sorvane {

namespace {

// Held only while the key is copied in or out; the key file is read and written outside the lock.
std::mutex g_mutex;
QString g_api_key;

// Applies to the start and to the run separately, so a hanging fpcalc can take longer than this in
// total.
constexpr int FPCALC_LIMIT_SEC = 30;

// The file test matters because a folder can carry the execute bit too.
bool is_program(const QString& path) {
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

void set_key(const QString& key) {
    std::lock_guard lock(g_mutex);
    g_api_key = key;
}

// The fingerprint and duration fpcalc reports for a file.
struct Fingerprint {
    double duration = 0;
    QString fingerprint;
};

// fpcalc's exit status for a decoding error after which it still reports a result.
constexpr int FPCALC_DECODE_WARNING = 3;

// A JSON object with a finite `duration` and a non-empty `fingerprint`, or nothing.
std::optional<Fingerprint> parse_fpcalc_output(const QByteArray& out) {
    // The type checks are strict: a duration given as text, such as "215", is refused, not
    // converted.
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonValue duration = doc.object().value("duration"), fp = doc.object().value("fingerprint");
    if (!duration.isDouble() || !std::isfinite(duration.toDouble()) || !fp.isString() ||
        fp.toString().isEmpty())
        return std::nullopt;
    return Fingerprint{duration.toDouble(), fp.toString()};
}

// Throws OnlineError when fpcalc does not start, overruns its limit, crashes, ends with a status
// other than 0 or 3, or prints no usable result. A relative "-mix.mp3" is passed as "./-mix.mp3";
// an absolute path goes through unchanged.
Fingerprint run_fpcalc(const QString& fpcalc, const QString& path) {
    // A path that starts with "-" would read as an option.
    const QString arg = path.startsWith(u'-') ? QStringLiteral("./") + path : path;
    QProcess proc;
    proc.setProgram(fpcalc);
    proc.setArguments({QStringLiteral("-json"), arg});
    // With the null device as input, the child reads end of file at once and cannot wait on the
    // program's own input.
    proc.setStandardInputFile(QProcess::nullDevice());
    lower_child_priority(proc);
    proc.start();
    if (!proc.waitForStarted(FPCALC_LIMIT_SEC * 1000))
        throw OnlineError(QStringLiteral("fpcalc: ") + proc.errorString());
    track_child(proc);
    if (!proc.waitForFinished(FPCALC_LIMIT_SEC * 1000)) {
        // kill() returns at once, so the short second wait lets the process end before `proc` is
        // destroyed.
        proc.kill();
        proc.waitForFinished(2000);
        throw OnlineError(QStringLiteral("fpcalc: Zeitüberschreitung nach %1 s").arg(FPCALC_LIMIT_SEC));
    }
    const QByteArray out = proc.readAllStandardOutput();
    const QString errtext = QString::fromUtf8(proc.readAllStandardError()).trimmed();
    // The exit code means something only after a normal exit, so every test of it below depends on
    // this one.
    const bool exited = proc.exitStatus() == QProcess::NormalExit;
    // Status 3 is fpcalc's non-fatal decoding error: Chromaprint 1.5 with FFmpeg 5 ends
    // every ordinary file with it, after printing a good fingerprint. That print stands.
    const bool decode_warning = exited && proc.exitCode() == FPCALC_DECODE_WARNING;
    if (!exited || (proc.exitCode() != 0 && !decode_warning))
        throw OnlineError(QStringLiteral("fpcalc: ") + errtext);

    // A good result wins even with status 3. Without one, that status reports fpcalc's own error
    // text, and status 0 goes on to find out what is wrong with the output.
    const auto result = parse_fpcalc_output(out);
    if (result) return *result;
    if (decode_warning) throw OnlineError(QStringLiteral("fpcalc: ") + errtext);
    parse_json_object(out); // says what is wrong with text that is not JSON
    throw OnlineError(QStringLiteral("fpcalc: no duration and fingerprint in its output"));
}

// Album, year and release of a recording, as far as MusicBrainz answers.
void complete_from_musicbrainz(const QString& recording_id, LookupResult& r) {
    // `inc=releases` is what makes the answer carry the release list read below.
    const QString url = service_url("SORVANE_MUSICBRAINZ_URL") + QStringLiteral("/ws/2/recording/") +
                        quote(recording_id) + QStringLiteral("?inc=releases+artists&fmt=json");
    // Nothing is written to `r` until the answer has arrived and parsed, so a failed request
    // leaves it as the caller filled it.
    try {
        const QJsonObject data = parse_json_object(_http_get(url, {{"User-Agent", user_agent()}}, 10));
        const QJsonArray releases = data.value("releases").toArray();
        if (releases.isEmpty()) return;
        // The first release listed is taken as it comes. A date such as "2009-05-18" is cut to
        // "2009", and a missing one stays empty.
        const QJsonObject rel = releases.first().toObject();
        r.album = json_text(rel.value("title"));
        r.date = json_text(rel.value("date")).left(4);
        r._release_id = json_text(rel.value("id"));
    } catch (const OnlineError&) {
        // title and artist are enough to be useful
    }
}

} // namespace

QString _acoustid_api_key() {
    std::lock_guard lock(g_mutex);
    return g_api_key;
}

QString _acoustid_load_key() {
    QString key;
    // A failed read leaves `key` empty, and set_key then clears a key held before.
    if (const auto obj = read_json_file(home_file(ACOUSTID_KEY_FILE)))
        key = stored_text(*obj, "api_key").value_or(QString());
    set_key(key);
    return key;
}

void _acoustid_save_key(const QString& key) {
    // Set before the write, so the new key is already in use if the write throws.
    set_key(key);
    write_private_file(home_file(ACOUSTID_KEY_FILE), json_text_object({{"api_key", key}}));
}

// Returns the first candidate that is an executable file. A configured path that is not one is
// passed over without an error, and the search goes on.
std::optional<QString> _find_fpcalc() {
    const QString configured = setting(QStringLiteral("SORVANE_FPCALC"));
    if (!configured.isEmpty() && is_program(configured)) return configured;

    const QString name = QStringLiteral("fpcalc");
    const QString ffmpeg = _find_ffmpeg();
    if (!ffmpeg.isEmpty()) {
        const QString beside = QFileInfo(ffmpeg).absoluteDir().filePath(name);
        if (is_program(beside)) return beside;
    }
    const QString on_path = QStandardPaths::findExecutable(name);
    if (!on_path.isEmpty()) return on_path;
    // Programs started from the macOS Finder get a short search path without these folders, so
    // they are tried by full path.
    for (const char* p : {"/opt/homebrew/bin/fpcalc", "/usr/local/bin/fpcalc"})
        if (is_program(QString::fromLatin1(p))) return QString::fromLatin1(p);
    return std::nullopt;
}

std::optional<LookupResult> acoustid_lookup(const QString& path, const QString& api_key) {
    const auto fpcalc = _find_fpcalc();
    if (!fpcalc)
        throw OnlineError(QStringLiteral("fpcalc nicht gefunden.\nmacOS: brew install chromaprint\nWindows: "
                                         "fpcalc.exe neben ffmpeg.exe ablegen"));
    const Fingerprint fp = run_fpcalc(*fpcalc, path);

    // The request takes whole seconds, so 215.87 is sent as 215.
    const qint64 duration = qint64(std::trunc(fp.duration));
    const QString url =
        service_url("SORVANE_ACOUSTID_URL") + QStringLiteral("/v2/lookup?client=") + quote(api_key, "/") +
        QStringLiteral("&meta=recordings+releases+artists+compress&duration=") + QString::number(duration) +
        QStringLiteral("&fingerprint=") + quote(fp.fingerprint, "/");
    const QJsonObject data = parse_json_object(_http_get(url, {{"User-Agent", user_agent()}}, 15));
    // Any status but "ok" is treated as no match, not as an error.
    if (data.value("status").toString() != QStringLiteral("ok")) return std::nullopt;
    const QJsonArray results = data.value("results").toArray();
    if (results.isEmpty()) return std::nullopt;

    QJsonObject best;
    double best_score = 0;
    bool have = false;
    for (const QJsonValue& v : results) {
        const QJsonObject res = v.toObject();
        const double score = res.value("score").toDouble(0);
        // `have` lets the first result in even with a score of 0. The strict comparison keeps the
        // earlier of equals: of 0.91, 0.97 and 0.97, the second is chosen.
        if (!have || score > best_score) {
            best = res;
            best_score = score;
            have = true;
        }
    }
    // Only the best-scored result is looked at; if it names no recording, the lookup ends without
    // trying the others.
    const QJsonArray recordings = best.value("recordings").toArray();
    if (recordings.isEmpty()) return std::nullopt;
    const QJsonObject rec = recordings.first().toObject();

    LookupResult r;
    r.title = json_text(rec.value("title"));
    QStringList names;
    for (const QJsonValue& a : rec.value("artists").toArray()) names << json_text(a.toObject().value("name"));
    r.artist = names.join(QStringLiteral(", "));

    // Without an id there is nothing to ask MusicBrainz, so the pause is skipped as well.
    const QString rec_id = json_text(rec.value("id"));
    if (!rec_id.isEmpty()) {
        // MusicBrainz asks for a second between requests; this stands in for its rate limit.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        complete_from_musicbrainz(rec_id, r);
    }
    // The album artist is the recording's own artist list, since the MusicBrainz step does not
    // fetch one for the release.
    r.albumartist = r.artist;
    r._display = r.artist + QStringLiteral(" — ") + r.title;
    return r;
}

} // namespace sorvane
