// The tempo range: chosen on the Analysis card, kept in the settings file, used by analyse
// all and by the editor's Analyse button.
#include "core/i18n.h"
#include "core/library/batch.h"
#include "core/tags/tags.h"
#include "core/tools/detect.h"
#include "screens/batch_screen.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "shell/app.h"
#include "tests/gui/gui_util.h"
#include "tests/tags/test_files.h"

#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::named;
using sorvane::testing::wait_until;

namespace {

// A 440 Hz tone pulsed every `period` seconds: 16-bit mono at 22050 Hz.
QByteArray pulse_wav(double period, int seconds = 20, int rate = 22050) {
    QByteArray pcm;
    for (int i = 0; i < seconds * rate; ++i) {
        const double t = double(i) / rate;
        const double beat = std::fmod(t, period) < 0.03 ? 0.9 : 0.05;
        pcm += le16(uint16_t(int16_t(beat * 32000 * std::sin(2 * M_PI * 440 * t))));
    }
    const QByteArray fmt =
        le16(1) + le16(1) + le32(uint32_t(rate)) + le32(uint32_t(rate * 2)) + le16(2) + le16(16);
    return riff(chunk("fmt ", fmt) + chunk("data", pcm));
}

QComboBox* range_box(App& app) {
    return app.findChild<QComboBox*>(QStringLiteral("batch_bpm_range_box"));
}

QJsonObject config() {
    return QJsonDocument::fromJson(read_file(config_path())).object();
}

struct Range : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override {
        set_current_lang(QStringLiteral("en"));
        ASSERT_TRUE(write_file(config_path(), "{\"lang\": \"en\", \"other\": 1}"));
    }
    void TearDown() override { QFile::remove(config_path()); }
};

} // namespace

TEST_F(Range, ChosenOnTheAnalysisCardAndKeptInTheSettingsFile) {
    {
        App app;
        QComboBox* box = range_box(app);
        ASSERT_NE(box, nullptr);
        const QStringList expected = {
            _("batch_bpm_range_off"), "60–120", "70–140", "78–156", "88–175", "98–195"};
        ASSERT_EQ(box->count(), expected.size());
        for (int i = 0; i < box->count(); ++i) EXPECT_EQ(box->itemText(i), expected[i]);
        EXPECT_FALSE(box->isEditable());
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_FALSE(app.screen<BatchScreen>()->_batch_bpm_range().on());
        EXPECT_FALSE(config().contains("bpm_range")); // building the card writes nothing

        box->setCurrentIndex(4);
        EXPECT_EQ(app.screen<BatchScreen>()->_batch_bpm_range(), (BpmRange{88, 175}));
        // stored at once, beside the other keys
        EXPECT_EQ(config().value("bpm_range").toString(), "88-175");
        EXPECT_EQ(config().value("lang").toString(), "en");
        EXPECT_EQ(config().value("other").toInt(), 1);
    }
    {
        App app; // the next start shows the stored choice
        EXPECT_EQ(range_box(app)->currentIndex(), 4);
        EXPECT_EQ(app.screen<BatchScreen>()->_batch_bpm_range(), (BpmRange{88, 175}));
        range_box(app)->setCurrentIndex(0);
        EXPECT_EQ(config().value("bpm_range").toString(), "off");
    }
    // a stored value the card does not offer, or no range at all, counts as off
    for (const char* stored : {"\"90-180\"", "\"88-174\"", "\"banana\"", "88", "null"}) {
        ASSERT_TRUE(write_file(config_path(), QByteArray("{\"bpm_range\": ") + stored + "}"));
        App app;
        EXPECT_EQ(range_box(app)->currentIndex(), 0) << stored;
        EXPECT_FALSE(app.screen<BatchScreen>()->_batch_bpm_range().on()) << stored;
    }
}

TEST_F(Range, AnalyseAllAndTheAnalyseButtonBringTheTempoIntoTheRange) {
    // one beat every 70 frames of the onset envelope: 73.8 BPM, which the detector keeps
    const QString a = QDir(dir.path()).filePath("slow.wav");
    ASSERT_TRUE(write_file(a, pulse_wav(70.0 * 256.0 / 22050.0)));
    const auto [bpm, key] = _detect_bpm_key(a);
    ASSERT_EQ(bpm, "74");
    ASSERT_FALSE(key.isEmpty());

    App app;
    auto* ed = app.screen<Id3Screen>();
    FilePanel* panel = app.file_panel();
    panel->_id3_load_picked({a});
    ASSERT_TRUE(wait_until([&] { return app.files().index().pending() == 0; }));
    QCoreApplication::processEvents();

    // the editor's Analyse button: the fields take the number in the range, nothing is written
    ed->_id3_open(a);
    auto analyse = [&] {
        sorvane::testing::named<QPushButton>(&app, "id3_analyse_btn")->click();
        EXPECT_TRUE(wait_until(
            [&] { return sorvane::testing::named<QPushButton>(&app, "id3_analyse_btn")->isEnabled(); },
            20000));
        QCoreApplication::processEvents();
        return ed->_id3_fields().at("bpm");
    };
    range_box(app)->setCurrentIndex(1); // 60-120: inside already
    EXPECT_EQ(analyse(), "74");
    range_box(app)->setCurrentIndex(4); // 88-175
    EXPECT_EQ(analyse(), "148");
    EXPECT_EQ(sorvane::testing::named<QLabel>(&app, "id3_status")->text(),
              "BPM: 148  Tonart: " + key + " — " + _("id3_analyse_check_save"));
    EXPECT_EQ(read_tags(a).count("bpm"), 0u);

    // analyse all writes it, and its log line keeps its form
    named<QPushButton>(&app, "batch_analyse_all_btn")->click();
    ASSERT_TRUE(wait_until([&] { return app.log_text().contains("Done — "); }, 60000));
    EXPECT_TRUE(app.log_text().contains("  ✓ slow.wav  (BPM 148, Tonart " + key + ")\n"))
        << app.log_text().toStdString();
    EXPECT_EQ(read_tags(a).at("bpm"), "148");

    // off: the detector's own number again
    range_box(app)->setCurrentIndex(0);
    named<QPushButton>(&app, "batch_analyse_all_btn")->click();
    ASSERT_TRUE(wait_until([&] { return app.log_text().contains("Done — "); }, 60000));
    EXPECT_EQ(read_tags(a).at("bpm"), "74");
}
