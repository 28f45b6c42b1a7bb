// The Normalization and Conversion screens driven through their methods, with scripted
// dialogs, and the jobs they start run to their end.
#include "fixtures.h"

#include "core/audio/audio_jobs.h"
#include "core/audio/formats.h"
#include "core/i18n.h"
#include "screens/conv_screen.h"
#include "screens/norm_screen.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tests/gui/gui_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;
using sorvane::testing::named;
using sorvane::testing::picks;

namespace {

// The screens' widgets, by their object names.
QPushButton* button(const App& app, const char* name) {
    return named<QPushButton>(&app, name);
}
QLabel* label(const App& app, const char* name) {
    return named<QLabel>(&app, name);
}
// The Conversion screen's format and bitrate radio buttons.
QList<QRadioButton*> conv_radios(const App& app) {
    // A lookup that fails still adds a nullptr entry, so the list is as long as the formats and
    // bitrates together. A matching size therefore proves nothing about the widgets, and callers
    // must check each entry before they use it.
    QList<QRadioButton*> found;
    for (const QString& f : CONV_FORMATS)
        found << named<QRadioButton>(&app, ("conv_fmt_" + f).toLatin1().constData());
    for (int br : BITRATES)
        found << named<QRadioButton>(&app, QStringLiteral("conv_br_%1").arg(br).toLatin1().constData());
    return found;
}

// Drives the event loop until the running job is over. The do-while makes at least one pass even
// when no job runs, so text queued by _log_append also arrives. After 60 seconds it gives up
// without failing the test; the expectations that follow have to notice. The five extra passes
// deliver what the job's end has posted.
void settle(App& app) {
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (app.job_running() && t.elapsed() < 60000);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// FFMPEG and the language are globals that outlive a test, so the fixture puts FFMPEG back and
// sets the language again after each one. Files go into a temporary folder of the test's own.
class Screens : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    // Copied while the fixture is constructed, which is before SetUp replaces the global.
    QString saved = FFMPEG;
    void SetUp() override {
        set_current_lang("en");
        FFMPEG = _find_ffmpeg();
    }
    void TearDown() override {
        FFMPEG = saved;
        // German is set here whatever the language was before the test.
        set_current_lang("de");
    }
    // Writes a 16-bit PCM test tone at 44100 Hz and returns its full path. The parent folder is
    // created first, so `rel` may name a subfolder such as "src/a.wav". The level of -20.0
    // matters: the normalization log is later expected to show it as the measured loudness.
    QString wav(const QString& rel, double seconds = 1.0) {
        const QString p = tmp.filePath(rel);
        QDir().mkpath(QFileInfo(p).path());
        Samples s = sine(seconds, 44100, 2, -20.0);
        write_file(p, s, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        return p;
    }
};

TEST_F(Screens, NormalizationStartsDisabledAndEnablesByItsRules) {
    for (const QString& lang : LANG_CODES) {
        // The language must be set before the App is built, so that the new window takes its texts
        // from it. Each round builds its own App.
        set_current_lang(lang);
        ScriptedDialogsGuard d;
        App app;
        NormScreen& norm = *app.screen<NormScreen>();
        EXPECT_FALSE(button(app, "norm_btn")->isEnabled());
        EXPECT_FALSE(button(app, "analyse_btn")->isEnabled());
        EXPECT_EQ(label(app, "norm_src_lbl")->text(), _("norm_src_no_files"));
        // output folder first, files afterwards
        d->paths.push_back(tmp.filePath("out"));
        norm._norm_pick_dst();
        EXPECT_EQ(d->calls.back().title, _("norm_btn_pick_dst").trimmed());
        EXPECT_FALSE(button(app, "norm_btn")->isEnabled());
        // Five files in two folders, /m and /n, so the summary must say 5 files and 2 folders.
        // None of these paths is created: picking enables the buttons without a readable file
        // behind them.
        d->files.push_back({"/m/1.wav", "/m/2.wav", "/n/3.wav", "/m/4.wav", "/n/5.wav"});
        norm._norm_pick_files();
        EXPECT_TRUE(button(app, "norm_btn")->isEnabled()) << lang.toStdString();
        EXPECT_TRUE(button(app, "analyse_btn")->isEnabled());
        EXPECT_EQ(label(app, "norm_src_lbl")->text(),
                  _("norm_src_summary", {{"n", 5}, {"loc", _("norm_src_multi_folders", {{"n", 2}})}}));
        EXPECT_EQ(d->calls.back().text, norm_file_filter());
        // cancelling a pick changes nothing
        norm._norm_pick_files();
        norm._norm_pick_folder();
        EXPECT_EQ(norm.source_files().size(), 5);
    }
}

TEST_F(Screens, FolderWithoutAudioDisablesBoth) {
    ScriptedDialogsGuard d;
    App app;
    NormScreen& norm = *app.screen<NormScreen>();
    QDir().mkpath(tmp.filePath("empty"));
    // The output folder is chosen first, so that the lack of sources is the one reason left for
    // the buttons to stay disabled.
    d->paths.push_back(tmp.filePath("out"));
    norm._norm_pick_dst();
    d->paths.push_back(tmp.filePath("empty"));
    norm._norm_pick_folder();
    EXPECT_EQ(label(app, "norm_src_lbl")->text(), "No audio files found.");
    EXPECT_FALSE(button(app, "norm_btn")->isEnabled());
    EXPECT_FALSE(button(app, "analyse_btn")->isEnabled());
}

TEST_F(Screens, ParametersAreReadWithDecimalComma) {
    ScriptedDialogsGuard d;
    App app;
    NormScreen& norm = *app.screen<NormScreen>();
    // set_sources gives the screen its files and output folder directly, without dialogs.
    norm.set_sources({wav("a.wav")}, tmp.filePath("out"));
    // The comma is read as a decimal point: "-14,5" must appear in the log header as "-14.5".
    norm.lufs().set("-14,5");
    norm._start_analyse();
    settle(app);
    EXPECT_TRUE(
        app.log_text().startsWith(_("log_analyse_header", {{"n", 1}, {"tl", "-14.5"}, {"mp", "-1.0"}})));
    // an empty ceiling: only the message, nothing runs
    norm.peak().set("");
    norm._start_norm();
    settle(app);
    // The whole log is compared, not just its start, which shows that the message has replaced the
    // text of the analysis before it.
    EXPECT_EQ(app.log_text(), _("log_invalid_params"));
    EXPECT_FALSE(QFile::exists(tmp.filePath("out/a.wav")));
    // defaults come back; the action hint names them whatever the fields hold
    norm._reset_norm_params();
    EXPECT_EQ(norm.lufs().get(), "-14.0");
    EXPECT_EQ(norm.peak().get(), "-1.0");
    const QString hint = _("norm_action_hint", {{"lufs", "-14.0"}, {"peak", "-1.0"}});
    bool found = false;
    // The hint is found by its text among all labels of the window, so the test does not depend on
    // an object name for it.
    for (QLabel* l : app.findChildren<QLabel*>()) found = found || l->text() == hint;
    EXPECT_TRUE(found);
}

TEST_F(Screens, NonFiniteParametersAreInvalid) {
    ScriptedDialogsGuard d;
    App app;
    NormScreen& norm = *app.screen<NormScreen>();
    const QString a = wav("a.wav");
    norm.set_sources({a}, tmp.filePath("out"));
    // Spellings that a number parser may accept although no finite level results. "1e999" looks
    // like an ordinary number but overflows a double to infinity, and " infinity " has blanks
    // around it. In each pair the other value is valid, so one bad field must be enough.
    const struct {
        const char* lufs;
        const char* peak;
    } cases[] = {{"nan", "-1.0"},  {"inf", "-1.0"},     {"-inf", "-1.0"},       {"1e999", "-1.0"},
                 {"-14.0", "NaN"}, {"-14.0", "-1e999"}, {"-14.0", " infinity "}};
    for (const auto& c : cases) {
        norm.lufs().set(c.lufs);
        norm.peak().set(c.peak);
        // Both starts must refuse the values, so the seven pairs give fourteen runs.
        for (auto start : {&NormScreen::_start_norm, &NormScreen::_start_analyse}) {
            // Old text is put into the log and settled first. The exact comparison below then
            // proves that the message replaces it and is not appended.
            app._log_append("old text\n");
            settle(app);
            (norm.*start)();
            settle(app);
            EXPECT_EQ(app.log_text(), _("log_invalid_params")) << c.lufs << " " << c.peak;
            EXPECT_FALSE(app.job_running());
        }
    }
    EXPECT_FALSE(QFile::exists(tmp.filePath("out/a.wav")));
    // Invalid values are turned down before any dialog opens.
    EXPECT_TRUE(d->calls.empty());
}

TEST_F(Screens, JobOfThreeFilesWhoseSecondFailsMatchesTheCli) {
    ScriptedDialogsGuard d;
    App app;
    NormScreen& norm = *app.screen<NormScreen>();
    // b.wav lasts 0.2 seconds, less than the 400 ms block that LUFS is measured over, and is
    // expected to fail. The other two use the default of one second, so the job must carry on
    // after an error in the middle.
    const QStringList files = {wav("src/a.wav"), wav("src/b.wav", 0.2), wav("src/c.wav")};
    d->files.push_back(files);
    norm._norm_pick_files();
    d->paths.push_back(tmp.filePath("out"));
    norm._norm_pick_dst();
    norm.lufs().set("-16");
    norm._start_norm();
    // Checked before any event is processed: _start_norm itself has to lock the buttons, on both
    // screens, and not leave it to a later event.
    EXPECT_FALSE(button(app, "norm_btn")->isEnabled());
    for (QPushButton* b : picks(&app, "norm") + picks(&app, "conv")) EXPECT_FALSE(b->isEnabled());
    settle(app);
    const QString log = app.log_text();
    const QStringList lines = log.split('\n');
    ASSERT_GE(lines.size(), 7) << log.toStdString();
    EXPECT_EQ(lines[0] + "\n\n", _("log_norm_header", {{"n", 3}, {"tl", "-16.0"}, {"mp", "-1.0"}}));
    EXPECT_TRUE(lines[2].startsWith("[1/3]   [OK] a.wav — -20.0 → -16.0 LUFS")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("[2/3]   [ERROR] b.wav: ")) << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith("[3/3]   [OK] c.wav")) << lines[4].toStdString();
    EXPECT_TRUE(log.endsWith(_("log_norm_footer", {{"n", 3}, {"dst", tmp.filePath("out")}})));
    // A failed file counts as progress too, so the bar reaches 3 of 3 although only two files
    // succeeded.
    EXPECT_EQ(named<QProgressBar>(&app, "progress")->value(), 3);
    EXPECT_EQ(named<QProgressBar>(&app, "progress")->maximum(), 3);
    EXPECT_TRUE(button(app, "norm_btn")->isEnabled());

    // the CLI prints the same text for the same job
    QTemporaryDir home;
    // The CLI reads its language from this file in HOME. It must be written and closed before the
    // process starts, or the two texts could differ in language.
    QFile cfg(home.filePath(".sorvane_config.json"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write("{\"lang\": \"en\"}");
    cfg.close();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    p.setProcessEnvironment(env);
    // The output folder is the same as in the screen's run because the footer names it. No peak is
    // passed, so the CLI's default must agree with the field's -1.0.
    p.start(SORVANE_CLI, QStringList{"normalize", "--target", "-16", "--out", tmp.filePath("out")} + files);
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 1); // the second file failed
    // The CLI ends its output with one newline more than the log holds.
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()), log + "\n");
}

TEST_F(Screens, OutputFolderIsTheSourceFolderAsksFirst) {
    ScriptedDialogsGuard d;
    App app;
    NormScreen& norm = *app.screen<NormScreen>();
    const QString a = wav("music/a.wav");
    const QByteArray before = file_bytes(a);
    // The same folder spelled in a roundabout way: comparing the path strings alone would miss
    // that the output would replace the source.
    norm.set_sources({a}, tmp.filePath("music/../music"));
    norm._norm_update_buttons();
    d->answers.push_back(false);
    norm._start_norm();
    settle(app);
    // Stops the test here when no question was asked, since calls[0] would then be out of range.
    ASSERT_EQ(d->calls.size(), 1u);
    EXPECT_EQ(d->calls[0].kind, "warning_ok_cancel");
    EXPECT_EQ(d->calls[0].title, _("norm_dlg_overwrite_title"));
    EXPECT_EQ(d->calls[0].text, _("norm_dlg_overwrite_msg"));
    EXPECT_TRUE(app.log_text().isEmpty());
    EXPECT_EQ(file_bytes(a), before);
    d->answers.push_back(true);
    norm._start_norm();
    settle(app);
    // Once confirmed, the job writes over the source itself, so its bytes must differ.
    EXPECT_NE(file_bytes(a), before);
    EXPECT_TRUE(app.log_text().contains("[1/1]   [OK] a.wav"));
}

TEST_F(Screens, WithoutFfmpeg) {
    // Must happen before the App is built, because the hints and the disabled Conversion widgets
    // are checked right after construction.
    FFMPEG.clear();
    ScriptedDialogsGuard d;
    App app;
    NormScreen& norm = *app.screen<NormScreen>();
    EXPECT_TRUE(label(app, "norm_hint_lbl")->text().endsWith("\n\n" + _FFMPEG_HINT));
    EXPECT_TRUE(label(app, "conv_hint_lbl")->text().endsWith("\n\n" + _FFMPEG_HINT));
    for (QPushButton* b : picks(&app, "norm")) EXPECT_TRUE(b->isEnabled());
    for (QPushButton* b : picks(&app, "conv")) EXPECT_FALSE(b->isEnabled());
    const QList<QRadioButton*> radios = conv_radios(app);
    ASSERT_EQ(radios.size(), CONV_FORMATS.size() + BITRATES.size());
    for (QRadioButton* r : radios) {
        // conv_radios keeps failed lookups as nullptr, so this must come before the dereference.
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->isEnabled());
    }
    d->files.push_back({wav("x.wav")});
    norm._norm_pick_files();
    d->paths.push_back(tmp.filePath("out"));
    norm._norm_pick_dst();
    // Normalizing a WAV works without ffmpeg while analysing does not, so the same sources and
    // output folder enable only one of the two buttons.
    EXPECT_TRUE(button(app, "norm_btn")->isEnabled());
    EXPECT_FALSE(button(app, "analyse_btn")->isEnabled());
    norm._start_norm();
    settle(app);
    EXPECT_TRUE(QFile::exists(tmp.filePath("out/x.wav")));
    // The end of a job unlocks buttons again. What was disabled for lack of ffmpeg must not be
    // enabled along with them.
    EXPECT_FALSE(button(app, "analyse_btn")->isEnabled());
    for (QPushButton* b : picks(&app, "conv")) EXPECT_FALSE(b->isEnabled());
    EXPECT_FALSE(button(app, "conv_btn")->isEnabled());
}

TEST_F(Screens, ConversionFormatRowsAndHeader) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    ScriptedDialogsGuard d;
    App app;
    ConvScreen& conv = *app.screen<ConvScreen>();
    // isHidden reads the frame's own flag, so the check also holds when the window around it is
    // not shown.
    EXPECT_FALSE(named<QWidget>(&app, "conv_br_frame")->isHidden());
    EXPECT_FALSE(button(app, "conv_btn")->isEnabled());
    app.findChild<QRadioButton*>("conv_fmt_WAV")->setChecked(true);
    EXPECT_EQ(conv.format().get(), "WAV");
    EXPECT_TRUE(named<QWidget>(&app, "conv_br_frame")->isHidden());
    // The bitrate can still be set while its frame is hidden.
    app.findChild<QRadioButton*>("conv_br_128")->setChecked(true);
    EXPECT_EQ(conv.bitrate().get(), 128);

    const QString a = wav("in/a.wav");
    d->paths.push_back(tmp.filePath("in"));
    conv._conv_pick_folder();
    EXPECT_EQ(conv.source_files(), QStringList{a});
    EXPECT_EQ(label(app, "conv_src_lbl")->text(),
              _("conv_src_summary", {{"n", 1}, {"loc", tmp.filePath("in")}}));
    d->paths.push_back(tmp.filePath("conv"));
    conv._conv_pick_dst();
    EXPECT_TRUE(button(app, "conv_btn")->isEnabled());
    conv._start_conv();
    settle(app);
    EXPECT_TRUE(app.log_text().startsWith(_("log_conv_header", {{"fmt", "WAV"}, {"info", "WAV"}, {"n", 1}})));
    EXPECT_TRUE(app.log_text().contains("[1/1]   [OK] a.wav → a.wav  (PCM 16-bit)"));
    EXPECT_TRUE(d->calls.size() == 2u); // nothing asked: a different folder

    // MP3 into its own folder asks; WAV from MP3 into the same folder does not
    app.findChild<QRadioButton*>("conv_fmt_MP3")->setChecked(true);
    EXPECT_FALSE(named<QWidget>(&app, "conv_br_frame")->isHidden());
    ASSERT_TRUE(ffmpeg_encode(a, tmp.filePath("in/b.mp3")));
    // Source and output folder are now the same. Converting b.mp3 to MP3 would land on the source
    // itself, so the question must come.
    conv.set_sources({tmp.filePath("in/b.mp3")}, tmp.filePath("in"));
    d->answers.push_back(false);
    conv._start_conv();
    settle(app);
    EXPECT_EQ(d->calls.back().kind, "warning_ok_cancel");
    EXPECT_EQ(d->calls.back().text, _("conv_dlg_overwrite_msg", {{"fmt", "MP3"}}));
    // WAV output from b.mp3 becomes b.wav, a different name in the same folder. The number of
    // dialogs must therefore stay as it is here.
    const size_t asked = d->calls.size();
    app.findChild<QRadioButton*>("conv_fmt_WAV")->setChecked(true);
    conv._start_conv();
    settle(app);
    EXPECT_EQ(d->calls.size(), asked);
    EXPECT_TRUE(QFile::exists(tmp.filePath("in/b.wav")));
}

TEST_F(Screens, ConversionPicksAndSourceText) {
    ScriptedDialogsGuard d;
    App app;
    ConvScreen& conv = *app.screen<ConvScreen>();
    d->files.push_back({"/a/1.mp3", "/b/2.mp3", "/c/3.mp3"});
    conv._conv_pick_files();
    EXPECT_EQ(d->calls.back().title, _("conv_dlg_pick_audio"));
    EXPECT_EQ(d->calls.back().text, conv_file_filter());
    EXPECT_EQ(label(app, "conv_src_lbl")->text(),
              _("conv_src_summary", {{"n", 3}, {"loc", "3 verschiedene Ordner"}}));
    // Two empty files show which extensions a folder pick collects: y.aiff is taken, x.aif is left
    // out.
    QDir().mkpath(tmp.filePath("f"));
    for (const char* n : {"x.aif", "y.aiff"})
        QFile(tmp.filePath(QString("f/") + n)).open(QIODevice::WriteOnly);
    d->paths.push_back(tmp.filePath("f"));
    conv._conv_pick_folder();
    EXPECT_EQ(conv.source_files(), QStringList{tmp.filePath("f/y.aiff")});
}

} // namespace
