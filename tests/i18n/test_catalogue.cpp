// The message catalogue: complete and consistent in all six languages, and every key
// that the program's code looks up is present.
#include "core/i18n.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <set>

using namespace sorvane;

namespace {

// Every key the interface uses; a key added or dropped must be added or dropped here too.
const QStringList EXPECTED_KEYS = {
    ", n_skipped",
    "acoustid_error",
    "acoustid_instructions",
    "acoustid_key_label",
    "acoustid_no_match",
    "acoustid_open_site",
    "acoustid_searching",
    "acoustid_title",
    "auto_sort_copied",
    "auto_sort_copy",
    "auto_sort_dst_title",
    "auto_sort_execute",
    "auto_sort_move",
    "auto_sort_moved",
    "auto_sort_preview_header",
    "auto_sort_preview_title",
    "auto_sort_tokens",
    "batch_analyse_hint",
    "batch_bpm_range_label",
    "batch_bpm_range_off",
    "batch_card_analyse",
    "batch_card_auto_sort",
    "batch_card_csv",
    "batch_card_dupes",
    "batch_card_harmonic",
    "batch_card_online_tag",
    "batch_card_rename",
    "batch_card_set_field",
    "batch_dupes_hint",
    "batch_genre_hint",
    "batch_rename_schema_label",
    "batch_rename_tokens",
    "batch_set_confirm_btn",
    "batch_set_confirm_msg",
    "batch_set_dialog_title",
    "batch_status_no_files",
    "batch_status_ready",
    "btn_analyse_all",
    "btn_apply",
    "btn_auto_sort",
    "btn_camelot_wheel",
    "btn_cancel",
    "btn_close",
    "btn_connect",
    "btn_cover_all",
    "btn_csv_export",
    "btn_csv_import",
    "btn_find_dupes",
    "btn_genre_normalize",
    "btn_harmonic_sort",
    "btn_open_browser",
    "btn_platform_compare",
    "btn_rekordbox",
    "btn_rename",
    "btn_rename_undo",
    "btn_replaygain",
    "btn_save",
    "btn_serato",
    "btn_set_for_all",
    "btn_stop",
    "btn_tag_all",
    "btn_traktor",
    "camelot_center",
    "camelot_legend",
    "conv_bitrate_label",
    "conv_btn_convert",
    "conv_btn_pick_dst",
    "conv_btn_pick_files",
    "conv_btn_pick_folder",
    "conv_convert_hint",
    "conv_dlg_overwrite_msg",
    "conv_dlg_overwrite_title",
    "conv_dlg_pick_audio",
    "conv_dlg_pick_dst",
    "conv_dlg_pick_folder",
    "conv_dst_no_folder",
    "conv_format_hint",
    "conv_format_label",
    "conv_hint",
    "conv_section_convert",
    "conv_section_format",
    "conv_section_select",
    "conv_sidebar_step",
    "conv_sidebar_subtitle",
    "conv_src_no_files",
    "conv_src_no_files_found",
    "conv_src_summary",
    "cover_fetched_none",
    "cover_fetched_ok",
    "cover_fetched_timeout",
    "cover_loading",
    "csv_export_dialog_title",
    "csv_export_done",
    "csv_export_failed",
    "csv_filetype",
    "csv_import_confirm_btn",
    "csv_import_confirm_msg",
    "csv_import_dialog_title",
    "csv_invalid_format",
    "csv_no_matches",
    "csv_read_failed",
    "diff_col_after",
    "diff_col_before",
    "diff_col_field",
    "diff_cover_new",
    "diff_cover_none",
    "diff_cover_present",
    "diff_cover_removed",
    "diff_dialog_heading",
    "diff_dialog_title",
    "discogs_connect_btn",
    "discogs_connect_failed",
    "discogs_connect_title",
    "discogs_connected",
    "discogs_connecting",
    "discogs_disconnect_confirm",
    "discogs_error",
    "discogs_not_configured",
    "discogs_pin_enter_hint",
    "discogs_pin_instructions",
    "discogs_pin_label",
    "discogs_title",
    "dupes_found_title",
    "dupes_none_found",
    "dupes_summary",
    "dupes_title",
    "export_failed",
    "export_left_out",
    "fld_album",
    "fld_albumartist",
    "fld_artist",
    "fld_bpm",
    "fld_comment",
    "fld_composer",
    "fld_cover",
    "fld_date",
    "fld_energy",
    "fld_genre",
    "fld_key",
    "fld_publisher",
    "fld_rating",
    "fld_title",
    "fld_tracknumber",
    "genre_norm_all_ok",
    "genre_norm_no_genres",
    "genre_norm_suggestions",
    "genre_norm_title",
    "header_help_btn",
    "header_subtitle",
    "header_update_btn",
    "help_dlg_close",
    "help_dlg_contact",
    "help_dlg_manual",
    "help_dlg_title",
    "help_dlg_website",
    "id3_analyse_check_save",
    "id3_analyse_failed",
    "id3_analysing",
    "id3_btn_analyse",
    "id3_btn_copy",
    "id3_btn_fingerprint",
    "id3_btn_from_fn",
    "id3_btn_online",
    "id3_btn_paste",
    "id3_btn_pick_files",
    "id3_btn_pick_folder",
    "id3_btn_save",
    "id3_btn_undo",
    "id3_copy_done",
    "id3_cover_btn_pick",
    "id3_cover_btn_remove",
    "id3_cover_empty",
    "id3_cover_invalid",
    "id3_cover_loaded_no_preview",
    "id3_cover_no_cover",
    "id3_cover_no_cover_nl",
    "id3_cover_none",
    "id3_cover_not_image",
    "id3_cover_pick_title",
    "id3_cover_pick_type",
    "id3_cover_too_large",
    "id3_cover_unreadable",
    "id3_energy_hint",
    "id3_from_filename_done",
    "id3_no_files_loaded",
    "id3_online_src_label",
    "id3_paste_done",
    "id3_pick_all_type",
    "id3_pick_files_title",
    "id3_pick_files_type",
    "id3_pick_folder_title",
    "id3_player_no_output",
    "id3_player_not_available",
    "id3_player_play",
    "id3_player_stop",
    "id3_rating_invalid",
    "id3_save_no_changes",
    "id3_saved_ok",
    "id3_section_edit",
    "id3_section_files",
    "id3_sidebar_step",
    "id3_sidebar_subtitle",
    "id3_src_multi_folders",
    "id3_src_no_files",
    "id3_src_no_files_found",
    "id3_src_summary",
    "id3_undo_done",
    "info_col_bitdepth",
    "info_col_channels",
    "info_col_duration",
    "info_col_filename",
    "info_col_format",
    "info_col_key",
    "info_col_samplerate",
    "info_col_size",
    "info_sort_hint",
    "info_status_hint",
    "info_status_loaded",
    "info_status_no_files",
    "lang_label",
    "lang_restart_msg",
    "lang_restart_title",
    "list_color_missing",
    "list_color_ok",
    "list_color_partial",
    "log_analyse_footer",
    "log_analyse_header",
    "log_autosort_done",
    "log_batchset_done",
    "log_batchset_header",
    "log_bpm_done",
    "log_bpm_header",
    "log_bpm_no_result",
    "log_conv_footer",
    "log_conv_header",
    "log_cover_all_done",
    "log_cover_all_header",
    "log_cover_exists",
    "log_cover_not_found",
    "log_csv_import_done",
    "log_csv_import_header",
    "log_error_file",
    "log_errors",
    "log_errors_comma",
    "log_genre_norm_done",
    "log_harmonic_sort_done",
    "log_invalid_params",
    "log_lufs_compare_header",
    "log_no_match",
    "log_norm_footer",
    "log_norm_header",
    "log_rg_done",
    "log_rg_header",
    "log_section_label",
    "log_skip_exists",
    "log_stopped",
    "log_tag_all_done",
    "log_tag_all_header",
    "log_tag_all_skipped",
    "log_undo_changed",
    "log_undo_entry_refused",
    "lookup_multiple",
    "lookup_no_results",
    "lookup_searching",
    "lufs_col_actual",
    "lufs_col_filename",
    "lufs_compare_title",
    "lufs_legend_loud",
    "lufs_legend_ok",
    "lufs_legend_quiet",
    "menu_check_updates",
    "menu_file",
    "menu_help",
    "menu_quit",
    "norm_action_hint",
    "norm_audio_filetype",
    "norm_btn_analyse",
    "norm_btn_normalize",
    "norm_btn_pick_dst",
    "norm_btn_pick_files",
    "norm_btn_pick_folder",
    "norm_dlg_overwrite_msg",
    "norm_dlg_overwrite_title",
    "norm_dst_no_folder",
    "norm_formats_hint",
    "norm_hint_original",
    "norm_params_hint",
    "norm_pick_files_title",
    "norm_pick_folder_title",
    "norm_section_action",
    "norm_section_params",
    "norm_section_select",
    "norm_sidebar_step",
    "norm_src_multi_folders",
    "norm_src_no_files",
    "norm_src_no_files_found",
    "norm_src_summary",
    "param_max_peak",
    "param_reset",
    "param_target_lufs",
    "player_pause",
    "player_play",
    "rekordbox_export_done",
    "rekordbox_export_title",
    "rename_confirm_btn",
    "rename_done",
    "rename_journal_unwritable",
    "rename_nothing_to_do",
    "rename_preview_header",
    "rename_preview_title",
    "rename_undo_done",
    "rename_undo_remaining",
    "rename_undo_steps",
    "results_dialog_heading",
    "results_dialog_title",
    "serato_export_done",
    "serato_export_title",
    "sort_album",
    "sort_albumartist",
    "sort_artist",
    "sort_bpm_asc",
    "sort_bpm_desc",
    "sort_camelot",
    "sort_comment",
    "sort_energy_asc",
    "sort_energy_desc",
    "sort_genre",
    "sort_key",
    "sort_name_asc",
    "sort_name_desc",
    "sort_rating_asc",
    "sort_rating_desc",
    "sort_title",
    "sort_track_asc",
    "sort_track_desc",
    "sort_year_asc",
    "sort_year_desc",
    "spotify_connect_btn",
    "spotify_connect_title",
    "spotify_connected",
    "spotify_disconnect_confirm",
    "spotify_fields_required",
    "spotify_instructions",
    "spotify_open_dashboard",
    "spotify_title",
    "stats_all_filled",
    "stats_no_bpm",
    "stats_no_genre",
    "stats_no_key",
    "stats_summary",
    "tab_batch",
    "tab_conv",
    "tab_id3",
    "tab_info",
    "tab_norm",
    "traktor_export_done",
    "traktor_export_title",
    "upd_available_msg",
    "upd_available_title",
    "upd_check_failed_msg",
    "upd_check_failed_title",
    "upd_none_msg",
    "upd_none_title",
    "xml_filetype",
};

// The macro is a string literal joined to "/" at compile time, so the files are found whatever
// directory the test is started from.
QString src_path(const QString& rel) {
    return QStringLiteral(SORVANE_SOURCE_DIR "/") + rel;
}

// Placeholder names of a text; doubled braces are literal braces, not placeholders.
std::set<QString> placeholders(const QString& text) {
    // A set, so a name used twice counts once and the order in the text does not matter;
    // translations may move their placeholders.
    std::set<QString> names;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'{') {
            // A doubled brace is passed over as a pair. In "{{artist}}" the scan goes on at the
            // "a" and ignores the closing braces, so no name is found.
            if (i + 1 < text.size() && text[i + 1] == u'{') {
                ++i;
                continue;
            }
            // In ", {n} error(s)" the brace is at 2 and its partner at 4, so one character from
            // position 3 is taken: "n".
            const qsizetype close = text.indexOf(u'}', i + 1);
            // An opening brace without a partner ends the scan and yields no name. Text after it
            // is not looked at.
            if (close < 0) break;
            names.insert(text.mid(i + 1, close - i - 1));
            // Moves to the closing brace; the loop's own step then goes past it.
            i = close;
        }
    }
    return names;
}

// The blanks and line breaks a text starts and ends with, and its number of line breaks:
// log lines are joined without separators, so these must agree across languages.
struct Shape {
    QString lead, trail;
    // Counts the breaks inside the text as well as those at its ends, so a message with two lines
    // must have two in each language.
    qsizetype breaks;
    // Compares the three members, so two shapes are equal only if both ends and the number of
    // breaks agree.
    bool operator==(const Shape&) const = default;
};
// For "  Apply  " the front scan stops at 2 and the back scan at 7, which gives two blanks on each
// side and no breaks. For "\nDone" the lead is the line break and the trail is empty.
Shape shape(const QString& s) {
    // Blanks and line breaks alone count as edge; a tab would belong to the text.
    auto edge = [](QChar c) { return c == u' ' || c == u'\n'; };
    qsizetype a = 0;
    while (a < s.size() && edge(s[a])) ++a;
    // The back scan stops at a, so characters already counted as lead are not counted again. Two
    // blanks alone give a lead of two and an empty trail.
    qsizetype b = s.size();
    while (b > a && edge(s[b - 1])) --b;
    return {s.left(a), s.mid(b), s.count(u'\n')};
}
// Writes line breaks as a visible \n and adds quotes, so that a failure message stays on one line
// and blanks at the ends can be seen.
std::string show(const QString& s) {
    QString t = s;
    t.replace(u'\n', QStringLiteral("\\n"));
    return "\"" + t.toStdString() + "\"";
}

// Puts the language back when the scope ends, also when a failed ASSERT leaves the test early.
class LangGuard {
public:
    // Remembers the language in force at this point, so the guard has to be created before the
    // first change.
    LangGuard() : saved_(current_lang()) {}
    ~LangGuard() { set_current_lang(saved_); }

private:
    QString saved_;
};

} // namespace

// Checks both directions: no language may lack a key of the list, and none may hold a key that the
// list does not know.
TEST(Catalogue, SixTablesHoldExactlyTheExpectedKeys) {
    // The list is constant, so a copy is sorted.
    QStringList expected = EXPECTED_KEYS;
    expected.sort();
    // The number is kept apart from the list, so a key that slips out of the list or into it is
    // noticed even if the catalogues changed in the same way.
    ASSERT_EQ(expected.size(), 364);
    // removeDuplicates returns how many entries it took out. Anything but 0 means that a key is
    // listed twice, which the sets below would hide.
    ASSERT_EQ(expected.removeDuplicates(), 0);
    for (const QString& lang : LANG_CODES) {
        QStringList keys = catalogue_keys(lang);
        keys.sort();
        // As sets, the two can be subtracted from each other; each difference then names the exact
        // keys instead of reporting unequal sizes.
        const QSet<QString> have(keys.begin(), keys.end()), want(expected.begin(), expected.end());
        for (const QString& k : want - have)
            ADD_FAILURE() << lang.toStdString() << " lacks " << k.toStdString();
        for (const QString& k : have - want)
            ADD_FAILURE() << lang.toStdString() << " has unknown key " << k.toStdString();
        // An empty text silently falls back to German: count it as missing.
        for (const QString& k : keys)
            EXPECT_FALSE(catalogue_text(lang, k).isEmpty()) << lang.toStdString() << " " << k.toStdString();
    }
}

// English is the reference for the other languages. It is compared with itself as well, which
// always holds and saves a special case.
TEST(Catalogue, PlaceholdersBlanksAndLineBreaksAgreeWithEnglish) {
    for (const QString& key : EXPECTED_KEYS) {
        const QString en = catalogue_text("en", key);
        for (const QString& lang : LANG_CODES) {
            const QString text = catalogue_text(lang, key);
            if (text.isNull()) continue; // reported by the key-set test
            // Built once for both checks: language, key and the text with its breaks made visible.
            const std::string where = lang.toStdString() + " " + key.toStdString() + " " + show(text);
            // Names are compared and not their positions, so a language may put the number at the
            // end. A misspelt or translated name shows up as a difference.
            EXPECT_EQ(placeholders(text), placeholders(en)) << where;
            // A lost blank at the end would join two log pieces together, and an extra break would
            // tear a line apart. Both texts are printed, since the result of the comparison alone
            // would not tell what differs.
            EXPECT_TRUE(shape(text) == shape(en)) << where << " vs en " << show(en);
        }
    }
}

// Goes over the keys each catalogue really has, not over the expected list, so unknown keys are
// formatted too.
TEST(Catalogue, EveryTextFormatsWithItsPlaceholders) {
    // Unbalanced braces or a stray "{" in a translation would throw at the call site.
    for (const QString& lang : LANG_CODES) {
        for (const QString& key : catalogue_keys(lang)) {
            const QString text = catalogue_text(lang, key);
            // Taken before any replacement, because the names are needed twice: to fill them in
            // and to look for the results.
            const auto names = placeholders(text);
            // format_named takes a fixed list, so the named values go in by hand first; the
            // call then checks that no stray brace and no unknown placeholder is left over.
            QString out = text;
            // "Searching ({source}) … {n}s" becomes "Searching (<source>) … <n>s". Angle brackets
            // mean nothing to the formatter, so the inserted marks pass through it unchanged.
            for (const QString& n : names) out.replace("{" + n + "}", "<" + n + ">");
            try {
                // The argument is a dummy. The named placeholders have been replaced already, so
                // what is left for the call to trip over is a brace that does not belong there.
                out = format_named(out, {Arg("unused", "x")});
            } catch (const std::exception& e) {
                // Reports the text and goes on, so one run lists the faulty entries of every
                // language instead of ending at the first.
                ADD_FAILURE() << lang.toStdString() << " " << key.toStdString() << ": " << e.what();
                continue;
            }
            // Formatting must leave the inserted marks in place, so each of them is looked for in
            // the result.
            for (const QString& n : names)
                EXPECT_TRUE(out.contains("<" + n + ">")) << lang.toStdString() << " " << key.toStdString();
        }
    }
}

TEST(Catalogue, ResourceFilesAreSortedOneKeyPerLineWithoutDuplicates) {
    // QJsonDocument keeps only the last of two equal keys: a translator's duplicate would
    // vanish without a trace, so the files are checked line by line.
    const QRegularExpression key_line(QStringLiteral("^  \"((?:[^\"\\\\]|\\\\.)*)\": \".*\",?$"));
    for (const QString& lang : LANG_CODES) {
        // Reads the JSON file in the source tree directly; the lookup functions would show the
        // table after parsing, when duplicates and order are gone.
        QFile f(src_path("core/i18n/" + lang + ".json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        const QByteArray bytes = f.readAll();
        QJsonParseError err;
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
        // A file that does not parse ends the test here, because the object below would be empty
        // and the later counts would mislead.
        ASSERT_EQ(err.error, QJsonParseError::NoError)
            << lang.toStdString() << ": " << err.errorString().toStdString();
        ASSERT_TRUE(doc.isObject());
        const QJsonObject obj = doc.object();
        // A number or a nested object would be valid JSON but not a text, so the type of each
        // value is checked.
        for (auto it = obj.begin(); it != obj.end(); ++it)
            EXPECT_TRUE(it.value().isString()) << lang.toStdString() << " " << it.key().toStdString();

        const QString text = QString::fromUtf8(bytes);
        // Decoding replaces invalid bytes with a substitute character. Encoding the result again
        // then gives other bytes than the file has, and the comparison fails.
        EXPECT_EQ(text.toUtf8(), bytes) << lang.toStdString() << " is not valid UTF-8";
        // A line break at the end of the file yields an empty last piece. The loop after this
        // removes such pieces, so the last line left should be the closing brace.
        QStringList lines = text.split(u'\n');
        while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        // Guarantees that there is a first and a separate last line before the two are read.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines.first(), "{");
        EXPECT_EQ(lines.last(), "}");
        QStringList keys;
        // Starts after the opening brace and stops before the closing one. The message adds 1 to i
        // because editors count lines from one.
        for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
            // The pattern asks for two blanks, a quoted key, a colon with one blank, a quoted
            // value and an optional comma. The line `  "btn_apply": "  Apply  ",` matches, and
            // group 1 holds btn_apply.
            const auto m = key_line.match(lines[i]);
            EXPECT_TRUE(m.hasMatch())
                << lang.toStdString() << " line " << i + 1 << ": " << lines[i].toStdString();
            // A line that does not match has been reported already. Leaving it out keeps an empty
            // key from disturbing the order check.
            if (m.hasMatch()) keys << m.captured(1);
        }
        // The lines keep both copies of a doubled key, the parsed object just one. With one of 364
        // keys written twice this compares 365 with 364.
        EXPECT_EQ(keys.size(), obj.size()) << lang.toStdString() << ": duplicate keys";
        // Neighbours must rise strictly, so two equal keys in a row fail here too. QString
        // compares by character code, which puts ", n_skipped" ahead of the keys that begin with a
        // letter.
        for (qsizetype i = 1; i < keys.size(); ++i)
            EXPECT_TRUE(keys[i - 1] < keys[i]) << lang.toStdString() << ": " << keys[i - 1].toStdString()
                                               << " before " << keys[i].toStdString();
    }
}

// Covers texts that must not be translated at all: the product title and the two token lists.
TEST(Catalogue, FixedTextsAreTheSameEverywhere) {
    for (const QString& lang : LANG_CODES) {
        EXPECT_EQ(catalogue_text(lang, "lang_restart_title"), "Sorvane") << lang.toStdString();
        // The token names stand in doubled braces, which placeholders() skips. A translated token
        // would therefore pass the placeholder test, so the whole text is compared here.
        for (const char* key : {"auto_sort_tokens", "batch_rename_tokens"})
            EXPECT_EQ(catalogue_text(lang, key), catalogue_text("en", key))
                << lang.toStdString() << " " << key;
    }
    // The comparison with English would still hold if the six texts changed together; the literals
    // fix what the text has to be.
    EXPECT_EQ(catalogue_text("en", "auto_sort_tokens"), "Tokens: {{genre}}  {{artist}}  {{year}}  {{title}}");
    EXPECT_EQ(catalogue_text("en", "batch_rename_tokens"),
              "Tokens: {{artist}}  {{title}}  {{album}}  {{albumartist}}  {{date}}  {{tracknumber}}  "
              "{{genre}}  {{bpm}}");
}

// The rule goes from English to the others: a term found in the English text must appear, spelt
// with the same capitals, in each language's text for that key.
TEST(Catalogue, DjTermsStayUntranslated) {
    const QStringList terms = {"BPM",        "Camelot", "Rekordbox", "Traktor", "Serato",
                               "ReplayGain", "LUFS",    "dBTP",      "ID3"};
    for (const QString& key : EXPECTED_KEYS) {
        const QString en = catalogue_text("en", key);
        for (const QString& term : terms) {
            // Terms the English text does not use are not asked for, so a translation may use one
            // of its own accord.
            if (!en.contains(term)) continue;
            for (const QString& lang : LANG_CODES)
                EXPECT_TRUE(catalogue_text(lang, key).contains(term))
                    << lang.toStdString() << " " << key.toStdString() << " lost " << term.toStdString();
        }
    }
}

// Compares how often each mark occurs and not just whether it does, so a doubled arrow is noticed
// as well as a lost one. Each mark fits in one QChar, which lets the loop take the string apart
// character by character.
TEST(Catalogue, MarksAndArrowsAreKept) {
    // Status marks, play/stop glyphs and sort arrows carry meaning of their own.
    const QString marks = QString::fromUtf8("✓✗↩●▶◼⏸↑↓→…−");
    for (const QString& key : EXPECTED_KEYS) {
        const QString en = catalogue_text("en", key);
        for (const QString& lang : LANG_CODES) {
            // A missing entry gives a text without marks and fails here as soon as the English one
            // has any.
            const QString text = catalogue_text(lang, key);
            for (QChar m : marks)
                EXPECT_EQ(text.count(m), en.count(m))
                    << lang.toStdString() << " " << key.toStdString() << " " << QString(m).toStdString();
        }
    }
}

// The other tests compare the languages with each other and would accept a wrong text that keeps
// its form. These samples fix the wording itself in the two languages.
TEST(Catalogue, GermanAndEnglishAsGiven) {
    // The samples are chosen for their form too: blanks at both ends, a leading or a double line
    // break, a mark, placeholders and characters outside ASCII.
    struct Row {
        const char* key;
        const char* de;
        const char* en;
    };
    const Row rows[] = {
        {"tab_norm", "Normalisierung", "Normalise"},
        {"lang_label", "Sprache:", "Language:"},
        {"lookup_searching", "Suche läuft ({source}) … {n}s", "Searching ({source}) … {n}s"},
        {"discogs_connect_failed", "Verbindung fehlgeschlagen:\n{msg}", "Connection failed:\n{msg}"},
        {"log_tag_all_header", "Automatisches Tagging — {n} Datei(en)  (1 Anfrage/Sek.)\n\n",
         "Auto Tagging — {n} file(s)  (1 request/sec)\n\n"},
        {"log_rg_done", "\nFertig — {ok} Datei(en)", "\nDone — {ok} file(s)"},
        {"stats_summary", "{n} Track(s)  —  {summary}", "{n} track(s)  —  {summary}"},
        {"btn_apply", "  Übernehmen  ", "  Apply  "},
        {"list_color_partial", "● Ein Tag fehlt", "● One tag missing"},
        {"lang_restart_msg", "Bitte App neu starten / Please restart the app.",
         "Please restart the app / Bitte App neu starten."},
    };
    for (const Row& r : rows) {
        // The table holds UTF-8 bytes, so they are decoded before the comparison.
        EXPECT_EQ(catalogue_text("de", r.key), QString::fromUtf8(r.de)) << r.key;
        EXPECT_EQ(catalogue_text("en", r.key), QString::fromUtf8(r.en)) << r.key;
    }
    // Pieces that are appended to other lines keep their leading comma and blank.
    EXPECT_EQ(catalogue_text("en", "log_errors"), ", {n} error(s)");
    // The text starts with a comma and a blank because it continues a line: with n = 2 it would
    // add ", 2 without match" to what stands before it.
    EXPECT_EQ(catalogue_text("en", "log_tag_all_skipped"), ", {n} without match");
    // The key itself begins with a comma and a blank, so it must be looked up exactly like this.
    EXPECT_EQ(catalogue_text("en", ", n_skipped"), ", {n} skipped");
    EXPECT_EQ(catalogue_text("en", "batch_genre_hint"),
              "Standardises differing spellings\n(e.g. \"house\" → \"House\").");
}

// Goes through the lookup that the program uses, with the current language and real values, where
// the tests above read the stored texts directly.
TEST(Catalogue, LookupWithValuesPerLanguage) {
    // The test changes the language many times and ends in German; the guard restores the one that
    // was set before.
    LangGuard guard;
    // One text takes two values and the other takes one. In Polish and Russian the second puts the
    // number at the end, so values have to be matched by name and not by position.
    struct Case {
        const char* lang;
        const char* searching;
        const char* rg_done;
    };
    const Case cases[] = {
        {"en", "Searching (Discogs) … 30s", "\nDone — 7 file(s)"},
        {"de", "Suche läuft (Discogs) … 30s", "\nFertig — 7 Datei(en)"},
        {"es", "Buscando (Discogs) … 30s", "\nListo — 7 archivo(s)"},
        {"it", "Ricerca in corso (Discogs) … 30s", "\nFatto — 7 file"},
        {"pl", "Wyszukiwanie (Discogs) … 30s", "\nGotowe — pliki: 7"},
        {"ru", "Поиск (Discogs) … 30s", "\nГотово — файлов: 7"},
        {"xx", "Suche läuft (Discogs) … 30s", "\nFertig — 7 Datei(en)"}, // unknown code: German
    };
    for (const Case& c : cases) {
        set_current_lang(c.lang);
        // A string and an integer are passed side by side; 30 must come out as "30" without
        // decimals or grouping.
        EXPECT_EQ(_("lookup_searching", {{"source", "Discogs"}, {"n", 30}}), QString::fromUtf8(c.searching))
            << c.lang;
        // The leading line break is part of the stored text and must survive the formatting.
        EXPECT_EQ(_("log_rg_done", {{"ok", 7}}), QString::fromUtf8(c.rg_done)) << c.lang;
        // Without values the stored text comes back as is, doubled braces included.
        EXPECT_EQ(_("auto_sort_tokens"), "Tokens: {{genre}}  {{artist}}  {{year}}  {{title}}") << c.lang;
    }
    set_current_lang("en");
    // Floating-point values keep their decimal place: -14.0 is shown as "-14.0" and not as "-14".
    EXPECT_EQ(_("log_analyse_header", {{"n", 3}, {"tl", -14.0}, {"mp", -1.0}}),
              "LUFS Analysis — 3 file(s)  ·  Target: -14.0 LUFS / -1.0 dBTP\n\n");
    // Quotes and the line break inside the text are plain characters to the formatter and stay
    // where they are around the inserted values.
    EXPECT_EQ(_("batch_set_confirm_msg", {{"field", "Genre"}, {"n", 2}, {"val", "House"}}),
              "Set field \"Genre\" for 2 file(s)\nto House?");
    set_current_lang("de");
    // A change of language takes effect with the next lookup: the same key now gives German text.
    EXPECT_EQ(_("log_errors", {{"n", 2}}), ", 2 Fehler");
    // Looked up without values, the text keeps the two blanks at each end.
    EXPECT_EQ(_("btn_apply"), "  Übernehmen  ");
}
