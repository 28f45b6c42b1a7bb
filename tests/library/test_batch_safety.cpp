// Copies and moves of the batch tools under hostile conditions: pipes named like songs, a
// copy killed half-way, a file system that refuses permission bits, a full disk, and a
// link inside the destination of an auto-sort.
#include "core/i18n.h"
#include "core/library/batch.h"
#include "core/library/batch_fs.h"
#include "core/library/organise.h"
#include "platform/atomic_file.h"
#include "platform/user_file.h"

#include "../tags/test_files.h"
#include "tests/cli_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace sorvane;
using namespace tagtest;

namespace {

// Runs the copy and auto-sort functions, and the command line tool, on files in a temporary folder
// and judges them by the result they report and by what is left on disk. A test makes a source
// with make(), lets copy_file_keep or plan_auto_sort plus execute_auto_sort act on it, then lists
// the destination with entries(), where a forgotten temporary file shows up as an extra name.
// Injected faults stay set until they are reset, so a test must switch them off before it writes
// its next file.
class BatchSafety : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Messages are compared as English text, yet some strings expected below stay German under
        // this setting: "Fehler: ", "gespeichert" and the folder name "Unbekannt".
        set_current_lang(QStringLiteral("en"));
    }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    // Can be called again for the same name, as the permission loop does. The check is EXPECT
    // because ASSERT needs a function that returns void.
    QString make(const QString& rel, const QByteArray& data = wav_file()) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        EXPECT_TRUE(write_file(p, data));
        return p;
    }
    // Everything in a folder, hidden files included.
    QStringList entries(const QString& rel) const {
        // QDir::System makes Qt list pipes and dangling links too on Unix. Sorting by name lets
        // the result be compared with a fixed list; a folder that does not exist gives an empty
        // one.
        return QDir(path(rel)).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

#ifdef Q_OS_UNIX
// The mask keeps the permission bits plus setuid, setgid and sticky. A failed stat gives 0, which
// equals none of the modes expected below, so a missing file cannot pass.
unsigned mode_of(const QString& p) {
    struct stat st;
    return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}
#endif

} // namespace

#ifdef Q_OS_UNIX
TEST_F(BatchSafety, PipeOrDeviceAsSourceFailsAtOnce) {
    const QString fifo = path("in/song.wav");
    QDir().mkpath(path("in"));
    // Nothing opens the writing end, so a plain blocking open for reading would hang here;
    // /dev/zero is the opposite case, a source that never ends. Both have to be refused by file
    // type before a byte is read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QDir().mkpath(path("out"));
    for (const QString& source : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(source.toStdString());
        const FsResult r = copy_file_keep(source, path("out/copy.wav"));
        EXPECT_EQ(r.error, QString::fromUtf8(NOT_REGULAR_FILE));
        EXPECT_FALSE(r.exists);
        EXPECT_TRUE(entries("out").isEmpty());
    }
    // The same pipe through planning and execution: neither step may block on it, and it has to
    // count as one failure.
    const SortRun run = execute_auto_sort(plan_auto_sort({fifo}, path("out"), "x"), path("out"), false, {});
    EXPECT_EQ(run.failures, 1);
}

// A permitted copy ends with the exact source mode, a refused one with the source mode minus the
// umask bits: 0666 without 022 is 0644, while 0600 and 0640 lose nothing.
TEST_F(BatchSafety, RefusedPermissionCopyStillCopiesNeverMoreOpen) {
    // The umask belongs to the whole process, so the old value is kept and put back after the
    // loop.
    const mode_t umask_before = ::umask(022);
    const struct {
        unsigned source;
        bool refuse;
        unsigned expected;
    } cases[] = {
        {0600, false, 0600}, {0600, true, 0600},                      // a private file stays private
        {0640, true, 0640},  {0666, false, 0666}, {0666, true, 0644}, // the umask only narrows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.source << (c.refuse ? " refused" : ""));
        const QString src = make("in/a.wav");
        // chmod ignores the umask, so 0666 really is 0666 on the source. It is set in each round
        // because the rounds share one file name.
        ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), c.source), 0);
        const QString dest = path("out/a.wav");
        // Without the last round's file in the way, the mode read below can only come from this
        // copy.
        QFile::remove(dest);
        QDir().mkpath(path("out"));
        _set_fail_permission_copy(c.refuse);
        const FsResult r = copy_file_keep(src, dest);
        // Switched off before the checks, so the refusal covers one copy and nothing that follows
        // it.
        _set_fail_permission_copy(false);
        EXPECT_TRUE(r.ok()) << r.error.toStdString();
        EXPECT_EQ(read_file(dest), wav_file());
        EXPECT_EQ(mode_of(dest), c.expected);
        EXPECT_EQ(entries("out"), QStringList{"a.wav"});
    }
    ::umask(umask_before);
}

TEST_F(BatchSafety, FullDiskSaysTheSystemsReasonAndLeavesNothing) {
    // 300000 bytes is well above the injected limit of 100000, so the write fails after some data
    // has already gone out and there is a partial file to clean up.
    const QString src = make("in/a.wav", QByteArray(300000, 'x'));
    QDir().mkpath(path("out"));
    const QString reason = qt_error_string(ENOSPC);
    // Pins the wording, so that the comparisons below cannot pass on an empty or generic error
    // text.
    EXPECT_EQ(reason, "No space left on device");
    // injected: the disk fills after part of the first block
    _set_fail_write(100000, ENOSPC);
    const FsResult r = copy_file_keep(src, path("out/a.wav"));
    // -1 turns the injection off; the next make() writes a file and would otherwise run into it.
    _set_fail_write(-1, 0);
    EXPECT_EQ(r.error, reason);
    EXPECT_TRUE(entries("out").isEmpty());
    // the tag writer's failure text names it too
    const QString song = make("in/song.wav");
    _set_fail_write(10, ENOSPC);
    // The 50000 extra bytes push the write far past its limit of 10, so saving must fail part of
    // the way through.
    const QString saved = write_tags(song, {{"title", "x"}}, QByteArray(50000, 'c')).text;
    _set_fail_write(-1, 0);
    EXPECT_EQ(saved, "Fehler: " + reason);
    // A failed save has to leave the song byte for byte as it was, not cut short.
    EXPECT_EQ(read_file(song), wav_file());

    // A real small file system, where the test may mount one (a mount namespace of its own).
    const QString mount_point = path("small");
    QDir().mkpath(mount_point);
    // The value the lambda returns arrives as child.status: 0 is a pass, 1 a wrong result, 77
    // means the mount could not be set up. Working in a child keeps the new mount namespace out of
    // the test process.
    const ChildRun child = run_in_child([&] {
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        // Where the root mount is shared, a mount made in the new namespace would spread back to
        // the host. Marking the tree private first prevents that, so this has to come before the
        // tmpfs mount.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        // 64 KiB cannot hold the 300000-byte source, so the kernel itself reports the full disk.
        if (::mount("tmpfs", QFile::encodeName(mount_point).constData(), "tmpfs", 0, "size=64k") != 0)
            return 77;
        const FsResult full = copy_file_keep(src, mount_point + "/a.wav");
        // Listed inside the child, because the mount exists only in its namespace; the parent
        // would see the bare folder underneath.
        const bool clean = QDir(mount_point).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty();
        return full.error == reason && clean ? 0 : 1;
    });
    if (child.status == 77)
        GTEST_SKIP() << "no small file system could be mounted here; the injected case ran";
    EXPECT_EQ(child.status, 0);
}

TEST_F(BatchSafety, LinkInsideTheDestinationMakesNoFolderOutside) {
    const QString src = make("in/a.wav");
    QDir().mkpath(path("out"));
    QDir().mkpath(path("elsewhere"));
    // The arguments are target, then link name: out/House points to elsewhere. Making House/Deep
    // by plain path would therefore create Deep in elsewhere.
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("out/House")));
    // The move round needs the source that the copy round left behind, and the move must keep it
    // too, since it fails.
    for (const bool move : {false, true}) {
        const SortRun run = execute_auto_sort(plan_auto_sort({src}, path("out"), "House/Deep/{genre}"),
                                              path("out"), move, {});
        EXPECT_EQ(run.failures, 1);
        // AllEntries is needed because the thing to catch is a folder, which entries() does not
        // list.
        EXPECT_TRUE(QDir(path("elsewhere"))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                        .isEmpty());
        EXPECT_TRUE(QFileInfo::exists(src));
    }
    // a real folder inside is made level by level as before
    const SortRun run =
        execute_auto_sort(plan_auto_sort({src}, path("out"), "Techno/Deep/{genre}"), path("out"), false, {});
    EXPECT_EQ(run.done, 1);
    // The source has no genre, so {genre} becomes "Unbekannt".
    EXPECT_TRUE(QFileInfo::exists(path("out/Techno/Deep/Unbekannt/a.wav")));
}

TEST_F(BatchSafety, KilledCopyLeavesNoDebrisAfterTheNextRun) {
    // A home folder of its own gives the tool a known configuration and keeps it away from the
    // settings of whoever runs the tests.
    QTemporaryDir home;
    ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
    // large and sparse: the copy is still running when it is killed
    const QString big = path("in/big.wav");
    QDir().mkpath(path("in"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The cast matters: 2 << 30 is 2147483648, one more than a 32-bit int can hold. The inner
        // block then closes the file before the tool opens it.
        ASSERT_TRUE(f.resize(qint64(2) << 30));
    }
    QDir().mkpath(path("out"));
    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    copy.setProcessEnvironment(env);
    copy.start(QStringLiteral(SORVANE_CLI),
               {"autosort", "--dest", path("out"), "--pattern", "set", "--copy", "--no-cache", big});
    ASSERT_TRUE(copy.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    // Waits until the temporary file appears. The time limit and the state check end the loop if
    // the tool hangs or exits early.
    while (entries("out/set").isEmpty() && waited.elapsed() < 60000 && copy.state() == QProcess::Running)
        QThread::msleep(2);
    ::kill(pid_t(copy.processId()), SIGKILL);
    // SIGKILL cannot be caught, so the tool gets no chance to tidy up. Waiting for its end before
    // listing makes sure nothing is still being written.
    copy.waitForFinished();
    const QStringList debris = entries("out/set");
    // One entry is expected, the hidden temporary file. A finished copy would be named big.wav and
    // fail the prefix check that follows.
    ASSERT_EQ(debris.size(), 1) << "the copy ended before it could be killed";
    EXPECT_TRUE(debris.first().startsWith(".big.sorvane-")) << debris.first().toStdString();

    // the next run into the same folder sweeps what the killed one left
    const QString small = make("in/small.wav");
    const auto next = sorvane::testing::run_cli(
        {"autosort", "--dest", path("out"), "--pattern", "set", "--copy", "--no-cache", small}, home.path(),
        dir.path());
    EXPECT_EQ(next.status, 0) << next.err.toStdString();
    // An exact list proves both halves: the new song arrived, and the hidden leftover of big.wav
    // is gone.
    EXPECT_EQ(entries("out/set"), QStringList{"small.wav"});
}

namespace {

class JournalCli : public BatchSafety {
protected:
    QTemporaryDir home;
    void SetUp() override {
        BatchSafety::SetUp();
        ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
    }
    sorvane::testing::CliRun cli(const QStringList& args) const {
        return sorvane::testing::run_cli(args, home.path(), dir.path(), 20000);
    }
    QString tagged(const QString& rel, const QString& title) {
        const QString p = make(rel);
        EXPECT_EQ(write_tags(p, {{"title", title}}, std::nullopt).text, "gespeichert");
        return p;
    }
};

} // namespace

TEST_F(JournalCli, JournalThatCannotBeWrittenRenamesNothing) {
    // A path below a regular file cannot be made even by the superuser (a read-only folder
    // can, and the tests run as root in CI).
    const QString a = tagged("m/a.wav", "One");
    make("plain.txt", "x");
    const auto r = cli({"rename", "--pattern", "{title}", "--journal", path("plain.txt/j.json"), a});
    // With the title "One" the song would have become m/One.wav. Finding the old name and not the
    // new one shows that the journal is tried before the first rename.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("The undo journal cannot be written (")) << r.err.toStdString();
    EXPECT_TRUE(r.err.trimmed().endsWith("— nothing renamed")) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_FALSE(QFileInfo::exists(path("m/One.wav")));
}

TEST_F(JournalCli, PipesAndDevicesAsJournalsFailAtOnce) {
    const QString a = tagged("m/a.wav", "One");
    const QString fifo = path("j.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& journal : {fifo, QStringLiteral("/dev/zero")}) {
        SCOPED_TRACE(journal.toStdString());
        // Undo reads the journal and rename writes it, so both directions are tried on a pipe and
        // on an endless device.
        auto r = cli({"rename-undo", "--journal", journal});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, journal + ": " + QString::fromUtf8(NOT_REGULAR_FILE) + "\n");
        r = cli({"rename", "--pattern", "{title}", "--journal", journal, a});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(QFileInfo::exists(a));
    }
}

TEST_F(JournalCli, UndoMovesOnlyFilesTheRenameMovedUnchanged) {
    const QString a = tagged("m/a.wav", "One");
    const QString b = tagged("m/b.wav", "Two");
    // The titles give m/One.wav and m/Two.wav, and the journal records both moves as one step.
    auto r = cli({"rename", "--pattern", "{title}", "--journal", "j.json", a, b});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // b changes after the rename: its undo is refused, a's goes through
    ASSERT_EQ(write_tags(path("m/Two.wav"), {{"title", "Two!"}}, std::nullopt).text, "gespeichert");
    r = cli({"rename-undo", "--journal", "j.json"});
    // A skipped file alone leaves the status at 0; the damaged journal further down, which has
    // invalid entries, ends with 1.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "  [SKIP] Two.wav → changed since the rename, left alone\n"
                     "↩ 1 renamed back, 1 skipped\n");
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(path("m/Two.wav")));

    // A tampered journal: foreign files, a NUL in a path, a line that is no pair.
    const QString foreign = make("etc/passwd", "root");
    const QString kept = make("m/kept.wav", "kept");
    const auto mark = [](const QString& p) { return *rename_mark(p); };
    // Size and modification time are the mark that tells whether a file is still the one that was
    // renamed. JSON numbers are doubles, which hold whole numbers exactly up to 2^53, far above a
    // time in milliseconds.
    const RenameMark k = mark(kept);
    // An entry holds the present path, the path to go back to, then size and time. In the second
    // one the size 4 is right for "root" but the time 0 is not, so the time alone must stop it.
    QJsonArray step{
        QJsonArray{foreign, path("m/passwd")},             // another folder
        QJsonArray{foreign, path("etc/shadow"), 4.0, 0.0}, // wrong mark
        QJsonArray{foreign, path("etc/other")},            // no mark, not loaded
        QJsonArray{kept + QChar(u'\0') + "x", path("m/k2.wav"), double(k.size), double(k.mtime_ms)},
        QJsonArray{"relative.wav", "other.wav"},
        QJsonArray{kept},
        QJsonValue(42),
        QJsonArray{kept, path("m/restored.wav"), double(k.size), double(k.mtime_ms)}, // genuine
    };
    ASSERT_TRUE(write_file(path("t.json"), QJsonDocument(QJsonArray{step}).toJson()));
    r = cli({"rename-undo", "--journal", "t.json"});
    EXPECT_EQ(r.status, 1);
    // Entries are handled in journal order and numbered from 1. Five invalid ones and two refused
    // by their mark make 7 skipped; the last one goes through in spite of them.
    EXPECT_EQ(r.out, "  [ERROR] journal entry 1 is not a valid rename and was left alone\n"
                     "  [SKIP] passwd → changed since the rename, left alone\n"
                     "  [SKIP] passwd → changed since the rename, left alone\n"
                     "  [ERROR] journal entry 4 is not a valid rename and was left alone\n"
                     "  [ERROR] journal entry 5 is not a valid rename and was left alone\n"
                     "  [ERROR] journal entry 6 is not a valid rename and was left alone\n"
                     "  [ERROR] journal entry 7 is not a valid rename and was left alone\n"
                     "↩ 1 renamed back, 7 skipped\n");
    EXPECT_EQ(read_file(foreign), QByteArray("root"));
    // Neither shadow nor other may appear, so the refused entries moved nothing under a new name
    // either.
    EXPECT_EQ(QDir(path("etc")).entryList(QDir::Files), QStringList{"passwd"});
    EXPECT_EQ(read_file(path("m/restored.wav")), QByteArray("kept"));
    // The step is taken off the journal once it has been run, although most of its entries were
    // refused.
    EXPECT_EQ(QJsonDocument::fromJson(read_file(path("t.json"))).array().size(), 0);

    // A journal of the earlier form (pairs without marks) still reads: a loaded file is undone.
    ASSERT_TRUE(
        write_file(path("old.json"),
                   QJsonDocument(QJsonArray{QJsonArray{QJsonArray{path("m/restored.wav"), kept}}}).toJson()));
    // Without a mark, naming the file as an argument is what permits the undo. The unmarked pair
    // in the damaged journal was not named, and was skipped.
    r = cli({"rename-undo", "--journal", "old.json", path("m/restored.wav")});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(read_file(kept), QByteArray("kept"));
}
#endif
