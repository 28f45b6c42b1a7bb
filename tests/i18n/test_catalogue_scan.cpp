// Every key that the program's code looks up must be in the catalogue, and a call that
// passes named values must pass every placeholder its text needs (a missing one throws).
// The sources are scanned on every run, so call sites added later are checked as well.
#include "core/i18n.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include <cstring>
#include <set>
#include <vector>

using namespace sorvane;

namespace {

// One lookup found in a source text. Scanner fills it in a single pass, and the catalogue test
// then checks the key in each language and compares the placeholders of the text with `names`.
// That comparison is made only when `literal_values` is still true, since only then are the names
// fully known.
struct Call {
    QString key;
    // The line of the key's literal, not of the `_`; the two differ when the call is broken after
    // the parenthesis.
    int line = 0;
    bool has_values = false;     // a second argument follows the key
    bool literal_values = false; // ... written as {{"name", value}, ...}
    // May be incomplete when `literal_values` is false: for {{name, 1}, {"ok", 2}} it holds just
    // "ok".
    std::set<QString> names;
};

bool ident_char(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

class Scanner {
public:
    // Keeps a reference to the text, so the string must outlive the scanner.
    explicit Scanner(const QString& s) : s_(s) {}

    // Walks the text once, with `i_` and `line_` shared by all helpers. Comments, strings and
    // character literals are consumed whole, so a `_(` inside them is not taken for a lookup. The
    // position is not reset, so a second call on the same scanner finds nothing.
    std::vector<Call> calls() {
        std::vector<Call> out;
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (c == u'\n') {
                ++line_;
                ++i_;
            } else if (at("//")) {
                while (i_ < s_.size() && s_[i_] != u'\n') ++i_;
            } else if (at("/*")) {
                i_ += 2;
                while (i_ < s_.size() && !at("*/")) step();
                // May move past the end when the comment is not closed; the loops compare with
                // `<`, so the scan simply ends.
                i_ += 2;
            } else if (c == u'"') {
                string_literal();
            } else if (c == u'\'') {
                if (digit_separator())
                    ++i_;
                else
                    char_literal();
            } else if (c == u'_' && (i_ == 0 || !ident_char(s_[i_ - 1])) && i_ + 1 < s_.size() &&
                       !ident_char(s_[i_ + 1])) {
                // Reached only for an underscore that is a whole identifier: `sorvane::_(`
                // qualifies, `my_(` does not. The helper moves on by at least one character, even
                // when it finds no call.
                lookup_call(out);
            } else {
                ++i_;
            }
        }
        return out;
    }

private:
    const QString& s_;
    qsizetype i_ = 0;
    int line_ = 1;

    // Near the end of the text `mid` returns a shorter piece, which then compares unequal, so no
    // bounds check is needed.
    bool at(const char* t) const { return s_.mid(i_, qsizetype(strlen(t))) == QLatin1String(t); }
    // Moves one character and counts a newline. The caller must have checked that `i_` is inside
    // the text.
    void step() {
        if (s_[i_] == u'\n') ++line_;
        ++i_;
    }
    void skip_space() {
        while (i_ < s_.size() && s_[i_].isSpace()) step();
    }
    // The identifier that ends right before position i_.
    QString prefix() const {
        qsizetype b = i_;
        while (b > 0 && ident_char(s_[b - 1])) --b;
        return s_.mid(b, i_ - b);
    }
    // Tells the quote in 1'000 from one that opens a character literal. The text before it is "1"
    // here, while a literal has nothing before it or one of the encoding prefixes listed below.
    bool digit_separator() const {
        const QString p = prefix();
        return !p.isEmpty() && p != "u" && p != "U" && p != "L" && p != "u8";
    }
    void char_literal() {
        ++i_;
        while (i_ < s_.size() && s_[i_] != u'\'' && s_[i_] != u'\n') i_ += s_[i_] == u'\\' ? 2 : 1;
        ++i_;
    }
    // Skips a string literal starting at i_ (on its quote) and returns its raw text.
    QString string_literal() {
        const QString p = prefix();
        // Matches LR, uR and u8R too. Raw strings need their own path because quotes and
        // backslashes inside them have no special meaning.
        if (p.endsWith(u'R')) {
            const qsizetype open = s_.indexOf(u'(', i_);
            // For R"x(...)x" the part between quote and parenthesis is "x", so the end to look for
            // is )x" and an inner )" does not close the literal.
            const QString delim = ")" + s_.mid(i_ + 1, open - i_ - 1) + "\"";
            const qsizetype close = s_.indexOf(delim, open);
            // An unclosed raw string runs to the end of the text.
            const qsizetype end = close < 0 ? s_.size() : close + delim.size();
            const QString body = s_.mid(open + 1, (close < 0 ? s_.size() : close) - open - 1);
            while (i_ < end) step();
            return body;
        }
        QString text;
        ++i_;
        while (i_ < s_.size() && s_[i_] != u'"' && s_[i_] != u'\n') {
            if (s_[i_] == u'\\' && i_ + 1 < s_.size()) {
                const QChar e = s_[i_ + 1];
                text += e == u'n' ? QChar(u'\n') : e;
                i_ += 2;
            } else {
                text += s_[i_++];
            }
        }
        ++i_;
        return text;
    }
    // Starts on the underscore. Each early return drops the candidate and leaves `i_` where
    // reading stopped, so calls() carries on from there. A declaration such as _(const QString&
    // key) ends this way: after "const" comes another word, not a parenthesis.
    void lookup_call(std::vector<Call>& out) {
        ++i_;
        skip_space();
        if (i_ >= s_.size() || s_[i_] != u'(') return;
        ++i_;
        skip_space();
        // A literal may come wrapped once: _(QStringLiteral("key"), ...).
        bool wrapped = false;
        if (i_ < s_.size() && (s_[i_].isLetter() || s_[i_] == u'_')) {
            while (i_ < s_.size() && (ident_char(s_[i_]) || s_[i_] == u':')) ++i_;
            skip_space();
            if (i_ >= s_.size() || s_[i_] != u'(') return;
            ++i_;
            skip_space();
            wrapped = true;
        }
        // A wrapped expression without a literal, such as QString::fromLatin1(e.key), is given up
        // here, as its key is known only at run time.
        if (i_ >= s_.size() || s_[i_] != u'"' || !prefix().isEmpty()) return;
        Call call;
        call.line = line_;
        call.key = string_literal();
        skip_space();
        if (wrapped) {
            // The wrapper must close right after the literal, otherwise the key would be just a
            // part of a larger expression.
            if (i_ >= s_.size() || s_[i_] != u')') return;
            ++i_;
            skip_space();
        }
        if (i_ < s_.size() && s_[i_] == u',') {
            call.has_values = true;
            ++i_;
            skip_space();
            // Any other second argument, such as a variable, leaves `literal_values` false, and
            // its names are not checked.
            if (i_ < s_.size() && s_[i_] == u'{') {
                call.literal_values = true;
                values(call);
            }
        }
        out.push_back(call);
    }
    // Reads {{"name", value}, ...}: the first string of each inner brace pair is a name,
    // possibly wrapped (QStringLiteral("name")). A name given any other way (a variable)
    // makes the list unknown to the scan.
    void values(Call& call) {
        // Depth 1 is the list and depth 2 a pair. In {{"n", 3}, {"name", f("x")}} each pair's
        // opening brace sets `want_name` and its first string clears it, so "x" is not taken as a
        // name.
        int depth = 0;
        bool want_name = false;
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (c == u'{') {
                ++depth;
                want_name = depth == 2;
                ++i_;
            } else if (c == u'}') {
                // The pair closed before any string was seen, so its name is unknown.
                if (want_name) call.literal_values = false;
                want_name = false;
                --depth;
                ++i_;
                if (depth == 0) return;
            } else if (c == u'"') {
                const QString text = string_literal();
                if (want_name) call.names.insert(text);
                want_name = false;
            } else if (c == u'\'') {
                char_literal();
            } else {
                // Identifier characters, colons and an opening parenthesis may still lead to a
                // wrapped literal. For {name, 1} the comma arrives first, which shows that the
                // name is a variable.
                if (want_name && !c.isSpace() && !ident_char(c) && c != u':' && c != u'(') {
                    call.literal_values = false;
                    want_name = false;
                }
                step();
            }
        }
    }
};

// Collects the names between single braces. A doubled opening brace is skipped as a pair, so "{n}
// {{x}} {m}" gives n and m.
std::set<QString> placeholders(const QString& text) {
    std::set<QString> names;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'{') continue;
        if (i + 1 < text.size() && text[i + 1] == u'{') {
            ++i;
            continue;
        }
        const qsizetype close = text.indexOf(u'}', i + 1);
        // Without a closing brace there can be no further placeholder either.
        if (close < 0) break;
        names.insert(text.mid(i + 1, close - i - 1));
        i = close;
    }
    return names;
}

} // namespace

TEST(CatalogueScan, ScannerFindsLookupsAndTheirValueNames) {
    const QString src = QString::fromUtf8(R"SRC(
// _("in_comment")
/* _("in_block")
   spanning lines */
auto a = _("plain");
auto b = sorvane::_( "spaced" , {{"n", 3}, {"name", f("x")}});
auto c = my_("not_ours");
auto d = "_(\"in_string\")";
auto e = '"'; auto f = _(", n_skipped", {{"n", n}});
auto g = 1'000; auto h = _("after_separator");
auto r = R"x(_("in_raw"))x";
auto v = _("dynamic", values);
QString _(const QString& key);
auto w = _(
    "next_line", {{"ok", 1}});
auto q = _(QStringLiteral("wrapped"), {{"exc", e}});
auto k = _(QString::fromLatin1(e.key));
auto m = _("named_by_variable", {{name, 1}, {"ok", 2}});
auto o = _("wrapped_name", {{QStringLiteral("n"), 1}});
)SRC");
    const auto calls = Scanner(src).calls();
    // The comments, the strings, `my_`, the declaration and the key taken from a variable must add
    // nothing. This is an ASSERT because the indexing below relies on the size.
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[0].key, "plain");
    EXPECT_EQ(calls[0].line, 5);
    EXPECT_FALSE(calls[0].has_values);
    EXPECT_EQ(calls[1].key, "spaced");
    EXPECT_EQ(calls[1].names, (std::set<QString>{"n", "name"}));
    // If the quote in '"' opened a string, that string would swallow the `_(` and this lookup
    // would be lost.
    EXPECT_EQ(calls[2].key, ", n_skipped");
    EXPECT_EQ(calls[2].names, (std::set<QString>{"n"}));
    // Were the separator in 1'000 read as an opening quote, the rest of that line would be
    // skipped.
    EXPECT_EQ(calls[3].key, "after_separator");
    EXPECT_EQ(calls[4].key, "dynamic");
    EXPECT_TRUE(calls[4].has_values);
    EXPECT_FALSE(calls[4].literal_values);
    EXPECT_EQ(calls[5].key, "next_line");
    EXPECT_EQ(calls[5].line, 15);
    EXPECT_EQ(calls[5].names, (std::set<QString>{"ok"}));
    EXPECT_EQ(calls[6].key, "wrapped");
    EXPECT_EQ(calls[6].names, (std::set<QString>{"exc"}));
    EXPECT_EQ(calls[7].key, "named_by_variable");
    EXPECT_FALSE(calls[7].literal_values);
    EXPECT_EQ(calls[8].key, "wrapped_name");
    EXPECT_TRUE(calls[8].literal_values);
    EXPECT_EQ(calls[8].names, (std::set<QString>{"n"}));
}

// Checks the listed keys first, then scans the sources. A key that is newly looked up through a
// variable has to be added to the list by hand.
TEST(CatalogueScan, EveryKeyTheCodeLooksUpExists) {
    // Keys looked up through a variable cannot be found by the scan.
    for (const char* key : {"help_dlg_website", "help_dlg_contact", "help_dlg_manual", "list_color_ok",
                            "list_color_partial", "list_color_missing"})
        for (const QString& lang : LANG_CODES)
            EXPECT_FALSE(catalogue_text(lang, key).isNull()) << lang.toStdString() << " " << key;

    // Only these trees are scanned; a new source directory has to be added here to be covered.
    const QStringList dirs = {"platform", "core", "shell", "screens", "programs"};
    int files = 0, calls = 0;
    for (const QString& dir : dirs) {
        QDirIterator it(QStringLiteral(SORVANE_SOURCE_DIR "/") + dir,
                        {"*.cpp", "*.h", "*.hpp", "*.cc", "*.cxx"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) continue;
            ++files;
            const QString src = QString::fromUtf8(f.readAll());
            // Shortens the path for messages: with dir "core", "/src/core/i18n.cpp" becomes
            // "core/i18n.cpp".
            const QString rel = dir + path.mid(path.indexOf("/" + dir + "/") + dir.size() + 1);
            for (const Call& call : Scanner(src).calls()) {
                ++calls;
                const std::string where = rel.toStdString() + ":" + std::to_string(call.line) + " _(\"" +
                                          call.key.toStdString() + "\")";
                bool known = true;
                for (const QString& lang : LANG_CODES)
                    if (catalogue_text(lang, call.key).isNull()) known = false;
                if (!known) {
                    ADD_FAILURE() << where << ": key missing from the catalogue";
                    // Without a text in every language there are no placeholders to compare.
                    continue;
                }
                if (!call.literal_values) continue;
                // Each language is checked on its own, as one translation may use a placeholder
                // that another leaves out. Surplus names are not reported.
                for (const QString& lang : LANG_CODES)
                    for (const QString& name : placeholders(catalogue_text(lang, call.key)))
                        if (!call.names.count(name))
                            ADD_FAILURE() << where << ": no value for {" << name.toStdString() << "} ("
                                          << lang.toStdString() << ")";
            }
        }
    }
    // With a wrong source path the loops above would run zero times and report nothing.
    EXPECT_GT(files, 0) << "no sources found under " SORVANE_SOURCE_DIR;
    RecordProperty("files", files);
    RecordProperty("lookups", calls);
}
