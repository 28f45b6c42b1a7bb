// The language setting, its settings file and the lookup rules of `_`.
#include "core/i18n.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// Checks how the language setting is read from and written to a JSON file in the home folder, and
// how a key becomes text through `_`, `format_named` and `float_text`. The fixture points HOME at
// a temporary folder, so load_lang and save_lang work on a throwaway file which the tests write
// and read directly. The current language is shared by the whole process, so the fixture sets it
// to German before and after each test. The Lookup tests run without the fixture, and those that
// depend on the language set it themselves.
class LangTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_home_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
        set_current_lang(QStringLiteral("de"));
    }
    void TearDown() override {
        qputenv("HOME", old_home_);
        set_current_lang(QStringLiteral("de"));
    }
    void write_config(const QByteArray& content) {
        QFile f(home_.filePath(QStringLiteral(".sorvane_config.json")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray read_config() {
        QFile f(home_.filePath(QStringLiteral(".sorvane_config.json")));
        // An ASSERT macro would not compile in a function that returns a value, hence EXPECT here.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    QTemporaryDir home_;
    QByteArray old_home_;
};

} // namespace

TEST_F(LangTest, SettingsFileVariantsThatMeanGerman) {
    // One content for each way the setting can be unusable: empty, no JSON, an array at the top,
    // an object without `lang`, and a `lang` that is a number.
    const QByteArray files[] = {"", "not json", "[\"en\"]", "{\"other\": 1}", "{\"lang\": 5}"};
    for (const QByteArray& content : files) {
        set_current_lang(QStringLiteral("de"));
        write_config(content);
        load_lang();
        EXPECT_EQ(current_lang(), "de") << content.constData();
    }
    QFile::remove(home_.filePath(QStringLiteral(".sorvane_config.json")));
    load_lang();
    EXPECT_EQ(current_lang(), "de");
    EXPECT_EQ(_("tab_norm"), "Normalisierung");
}

TEST_F(LangTest, StoredCodeIsTakenEvenOutsideTheSix) {
    write_config("{\"lang\": \"en\"}");
    load_lang();
    EXPECT_EQ(current_lang(), "en");
    write_config("{\"lang\": \"xx\"}");
    load_lang();
    EXPECT_EQ(current_lang(), "xx");
    // an unknown code reads the German table
    EXPECT_EQ(_("tab_norm"), "Normalisierung");
}

TEST_F(LangTest, SaveKeepsOtherKeysAndWritesOneEscapedLine) {
    write_config("{\"theme\": \"dunkel\", \"count\": 3, \"ratio\": 2.5, \"list\": [1, true, null],"
                 " \"who\": \"Zoë 🎧\", \"lang\": \"de\"}");
    save_lang(QStringLiteral("ru"));
    EXPECT_EQ(current_lang(), "ru");
    EXPECT_EQ(read_config(),
              QByteArray("{\"count\": 3, \"lang\": \"ru\", \"list\": [1, true, null], \"ratio\": 2.5, "
                         "\"theme\": \"dunkel\", \"who\": \"Zo\\u00eb \\ud83c\\udfa7\"}"));
    // Moves away from "ru" in memory, so the next check can only pass if the file is read.
    set_current_lang(QStringLiteral("de"));
    load_lang();
    EXPECT_EQ(current_lang(), "ru");
}

TEST_F(LangTest, SaveWithoutAFileCreatesIt) {
    save_lang(QStringLiteral("en"));
    EXPECT_EQ(read_config(), QByteArray("{\"lang\": \"en\"}"));
}

TEST_F(LangTest, FailedWriteStillChangesTheLanguage) {
    // a folder where the file should be: the write fails, silently
    ASSERT_TRUE(QDir(home_.path()).mkdir(QStringLiteral(".sorvane_config.json")));
    save_lang(QStringLiteral("it"));
    EXPECT_EQ(current_lang(), "it");
}

TEST(Lookup, UnknownKeyIsTheKeyItself) {
    EXPECT_EQ(_("no_such_key"), "no_such_key");
    EXPECT_EQ(_("no_such_key", {{"n", 3}}), "no_such_key");
}

TEST(Lookup, StoredTextWithoutValuesAndWithValues) {
    set_current_lang("en");
    // looked up without values the doubled braces stay as stored
    EXPECT_EQ(_("auto_sort_tokens"), "Tokens: {{genre}}  {{artist}}  {{year}}  {{title}}");
    EXPECT_EQ(_("lookup_searching", {{"source", "Discogs"}, {"n", 30}}), "Searching (Discogs) … 30s");
    set_current_lang("de");
    EXPECT_EQ(_("lookup_searching", {{"source", "Discogs"}, {"n", 30}}), "Suche läuft (Discogs) … 30s");
}

TEST(Lookup, PlaceholdersAndBraces) {
    // Read from the left: {a} gives 1, {{b}} gives {b}, the lone }} gives } and the last {a} gives
    // 1 again.
    EXPECT_EQ(format_named("{a} and {{b}} }} {a}", {{"a", 1}}), "1 and {b} } 1");
    EXPECT_EQ(format_named("Searching ({source}) … {n}s", {{"source", "Discogs"}, {"n", 30}}),
              "Searching (Discogs) … 30s");
    EXPECT_EQ(format_named("{x}", {{"x", 2.0}}), "2.0");
    EXPECT_THROW(format_named("{missing}", {{"other", 1}}), std::out_of_range);
}

TEST(Lookup, FloatTextIsPythonsStr) {
    // Shortest digits that read back as the same double. Exponents start at 1e16 and below 0.0001:
    // 1e15 is still written out, 1e-05 is not.
    const std::pair<double, const char*> cases[] = {
        {30.0, "30.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {1e-05, "1e-05"},
        {1.5e300, "1.5e+300"},
        {123456.789, "123456.789"},
        {-0.0, "-0.0"},
        {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& [v, text] : cases) EXPECT_EQ(float_text(v), text) << text;
}
