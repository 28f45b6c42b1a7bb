// Closing the window while a normalization runs. Its own program: closing blocks new child
// processes for the rest of the process, as it does when the program really ends.
#include "core/audio/ffmpeg.h"
#include "core/i18n.h"
#include "screens/norm_screen.h"
#include "shell/app.h"
#include "tests/audio/fixtures.h"
#include "tests/gui/gui_util.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sorvane;
using namespace sorvane::test;
using sorvane::testing::wait_until;

namespace {

// Child processes of this process whose program is ffmpeg (Linux /proc).
int ffmpeg_children() {
    int n = 0;
    const QString me = QString::number(getpid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString line = QString::fromUtf8(stat.readAll());
        // pid (comm) state ppid ...
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QString comm = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        const QStringList rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1] == me && comm.startsWith("ffmpeg")) ++n;
    }
    return n;
}

QStringList hidden_files(const QString& dir) {
    QStringList out;
    for (const QString& f : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (f.startsWith('.')) out << f;
    return out;
}

} // namespace

TEST(CloseWindow, DuringANormalizationLeavesNoTemporaryAndNoFfmpeg) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const QString saved = FFMPEG;
    FFMPEG = _find_ffmpeg();
    QTemporaryDir tmp;
    QStringList files;
    const QString wav = tmp.filePath("src.wav");
    write_file(wav, sine(60.0, 44100, 2, -20.0), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (int i = 1; i <= 6; ++i) {
        const QString mp3 = tmp.filePath(QStringLiteral("in/t%1.mp3").arg(i));
        QDir().mkpath(tmp.filePath("in"));
        ASSERT_TRUE(ffmpeg_encode(wav, mp3));
        files << mp3;
    }
    const QString out = tmp.filePath("out");
    {
        App app;
        NormScreen& norm = *app.screen<NormScreen>();
        norm.set_sources(files, out);
        norm._norm_update_buttons();
        norm._start_norm();
        ASSERT_TRUE(app.job_running());
        // close while ffmpeg works on a file
        ASSERT_TRUE(wait_until([] { return ffmpeg_children() > 0; }, 30000));
        ASSERT_TRUE(app.close());
        EXPECT_EQ(app.reap_workers(), 0); // joined within the bound
        EXPECT_EQ(ffmpeg_children(), 0);
        EXPECT_EQ(hidden_files(out), QStringList());
    }
    // and nothing turns up afterwards either
    wait_until([] { return false; }, 300);
    EXPECT_EQ(ffmpeg_children(), 0);
    EXPECT_EQ(hidden_files(out), QStringList());
    FFMPEG = saved;
}
