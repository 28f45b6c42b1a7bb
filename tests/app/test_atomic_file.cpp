// The one file writer: replace on commit, leave the target alone on failure, never leave a
// temporary behind, and clean up after writers that died mid-write.
#include "platform/atomic_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <gtest/gtest.h>
#include <stdexcept>

#ifndef _WIN32
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace sorvane;

namespace {

// Each test gets an empty folder of its own, which goes away with the fixture. The tests save a
// target through AtomicFile or `write_file_atomic`, then compare the target's bytes with `read`
// and the whole listing with `entries`, so a leftover temporary fails a test even though its name
// is hidden. The POSIX tests also fork writers and kill them, to show which temporaries a later
// sweep may remove.
class AtomicFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // Everything in the folder, hidden files included.
    QStringList entries() const {
        // Only files are listed, so a folder made by a test does not show up. Sorting by name lets
        // the result be compared with a literal list.
        QStringList l = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        return l;
    }
    static QByteArray read(const QString& p) {
        QFile f(p);
        // The marker keeps a file that cannot be opened apart from one that is merely empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The ASSERT inside needs a void return type and leaves only this helper; the calling test
    // runs on with a failure recorded.
    static void put(const QString& p, const QByteArray& bytes) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

#ifndef _WIN32
unsigned mode_of(const QString& p) {
    struct stat st;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. A
    // failed stat gives 0, which matches none of the expected modes.
    return ::stat(QFile::encodeName(p).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}
#endif

} // namespace

TEST_F(AtomicFileTest, TemporaryIsHiddenBesideTheTargetWithPidAndSuffix) {
    // The constructor alone creates and opens the temporary; the target's name must stay unused
    // until `commit`.
    AtomicFile f(path("Track.mp3"));
    const QFileInfo t(f.temp_path());
    EXPECT_EQ(t.absolutePath(), QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_TRUE(t.exists());
    // For Track.mp3 and pid 4711 the name starts with ".Track.sorvane-4711-" and ends with ".mp3".
    // The sweep relies on the pid in it to tell whether the writer still runs.
    EXPECT_TRUE(t.fileName().startsWith(".Track.sorvane-" +
                                        QString::number(QCoreApplication::applicationPid()) + "-"))
        << t.fileName().toStdString();
    EXPECT_TRUE(t.fileName().endsWith(".mp3"));
    EXPECT_TRUE(f.file().isOpen());
    EXPECT_FALSE(QFileInfo::exists(path("Track.mp3")));
}

TEST_F(AtomicFileTest, CommitReplacesTheTargetAndLeavesNothingElse) {
    // The old contents are longer on purpose: writing over them in place without truncating would
    // leave their tail behind "new".
    put(path("a.json"), "old contents, longer than the new ones");
    write_file_atomic(path("a.json"), "new");
    EXPECT_EQ(read(path("a.json")), "new");
    EXPECT_EQ(entries(), QStringList{"a.json"});
}

TEST_F(AtomicFileTest, CommitOfAFileWrittenByPathAfterCloseTemp) {
    AtomicFile f(path("out.wav"));
    // `close_temp` gives up the handle but keeps the file and its ownership, so something else can
    // fill it by path and `commit` still moves it into place.
    f.close_temp();
    put(f.temp_path(), "written by another program");
    f.commit();
    EXPECT_EQ(read(path("out.wav")), "written by another program");
    EXPECT_EQ(entries(), QStringList{"out.wav"});
}

TEST_F(AtomicFileTest, DroppedWithoutCommitLeavesTargetByteIdenticalAndNoTemporary) {
    put(path("keep.mp3"), "original bytes");
    {
        // The inner scope ends without a `commit`, so the destructor has to remove the temporary,
        // including whatever was already written to it.
        AtomicFile f(path("keep.mp3"));
        f.file().write("half a file");
    }
    EXPECT_EQ(read(path("keep.mp3")), "original bytes");
    EXPECT_EQ(entries(), QStringList{"keep.mp3"});
}

TEST_F(AtomicFileTest, FailedRenameLeavesTargetAndNoTemporary) {
    // A folder in the target's place: the rename over it fails.
    ASSERT_TRUE(QDir(dir.path()).mkdir("busy.mp3"));
    put(path("busy.mp3/inner"), "x");
    AtomicFile f(path("busy.mp3"));
    f.file().write("data");
    EXPECT_THROW(f.commit(), std::runtime_error);
    // `f` is still alive here, so the failed `commit` itself must have removed the temporary; the
    // destructor has not run yet. The folder busy.mp3 is not in the list because `entries` shows
    // files only.
    EXPECT_EQ(entries(), QStringList{});
    EXPECT_EQ(read(path("busy.mp3/inner")), "x");
}

TEST_F(AtomicFileTest, UnwritableFolderThrowsAndLeavesNothing) {
    // The failure already comes from the constructor, since the temporary has to live beside the
    // target. The next check makes sure no parent folder was created along the way.
    EXPECT_THROW(AtomicFile(path("missing/sub/x.mp3")), std::runtime_error);
    EXPECT_FALSE(QFileInfo::exists(path("missing")));
}

TEST_F(AtomicFileTest, MovedOwnerKeepsTheTemporary) {
    AtomicFile a(path("m.txt"));
    a.file().write("moved");
    // The temporary and its open file pass to `b`. The bytes written through `a` must still reach
    // the target when `b` commits.
    AtomicFile b(std::move(a));
    b.commit();
    EXPECT_EQ(read(path("m.txt")), "moved");
    EXPECT_EQ(entries(), QStringList{"m.txt"});
}

TEST_F(AtomicFileTest, DiscardAllRemovesLiveTemporariesAndTheirCommitFails) {
    put(path("x.flac"), "original");
    AtomicFile a(path("x.flac"));
    AtomicFile b(path("y.flac"));
    a.file().write("new");
    // One temporary is still open and the other closed, so both states go through the discard.
    b.close_temp();
    discard_all_temporaries();
    EXPECT_EQ(entries(), QStringList{"x.flac"});
    // The owners outlive their temporaries here. Their `commit` must throw, because a caller would
    // otherwise take a save that never happened for a success.
    EXPECT_THROW(a.commit(), std::runtime_error);
    EXPECT_THROW(b.commit(), std::runtime_error);
    EXPECT_EQ(read(path("x.flac")), "original");
    EXPECT_EQ(entries(), QStringList{"x.flac"});
    // later writers are not affected
    write_file_atomic(path("x.flac"), "next");
    EXPECT_EQ(read(path("x.flac")), "next");
}

#ifndef _WIN32

TEST_F(AtomicFileTest, SymbolicLinkStaysALinkAndItsFileIsReplaced) {
    put(path("real.mp3"), "old");
    ASSERT_TRUE(QFile::link(path("real.mp3"), path("link.mp3")));
    // Renaming over the link's own path would turn the link into a plain file and leave real.mp3
    // with the old bytes, so the write has to go to the file the link points at.
    write_file_atomic(path("link.mp3"), "new");
    EXPECT_TRUE(QFileInfo(path("link.mp3")).isSymLink());
    EXPECT_EQ(read(path("real.mp3")), "new");
}

TEST_F(AtomicFileTest, PermissionBits) {
    struct Case {
        const char* what;
        std::optional<unsigned> existing; // target's bits before, none: no target
        std::optional<unsigned> mode;     // asked for
        bool fail_copy;
        unsigned expected;
    };
    // A fixed umask makes the result for a new file predictable: 0666 without 022 is 0644. The
    // umask belongs to the whole process, so the old value is put back after the loop.
    const mode_t umask_now = ::umask(022);
    const Case cases[] = {
        {"existing bits are kept", 0640u, std::nullopt, false, 0640u},
        {"new file: 0666 less the umask", std::nullopt, std::nullopt, false, 0644u},
        {"explicit mode wins over the target's", 0644u, 0600u, false, 0600u},
        {"explicit mode for a new file", std::nullopt, 0600u, false, 0600u},
        // FAT refuses fchmod: the save goes through, never more open than before
        {"refused permission copy still saves", 0640u, std::nullopt, true, 0640u},
        {"refused permission copy keeps a private file private", 0600u, std::nullopt, true, 0600u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString p = path("perm.bin");
        // The cases share one path; without this, a case meant to have no target would find the
        // file of the case before it.
        QFile::remove(p);
        if (c.existing) {
            put(p, "before");
            // An explicit chmod is needed because the umask would otherwise shape the bits that
            // `put` creates.
            ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), mode_t(*c.existing)), 0);
        }
        _set_fail_permission_copy(c.fail_copy);
        EXPECT_NO_THROW(write_file_atomic(p, "after", c.mode));
        // The switch outlives the call, so it is reset before anything else writes.
        _set_fail_permission_copy(false);
        EXPECT_EQ(read(p), "after");
        EXPECT_EQ(mode_of(p), c.expected);
        EXPECT_EQ(entries(), QStringList{"perm.bin"});
    }
    ::umask(umask_now);
}

TEST_F(AtomicFileTest, OwnerIsKeptWherePermitted) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
    const QString p = path("owned.mp3");
    put(p, "before");
    // The ids differ from the superuser's 0, so a replacement file that merely kept its creator's
    // ownership would fail the checks below.
    ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
    write_file_atomic(p, "after");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(read(p), "after");
}

namespace {

// A child process that starts writing `target` and reports its temporary's path on `fd`,
// then waits to be killed.
pid_t start_writer(const QString& target, QString* temp) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // No exception may leave the child, or it would carry on as a second copy of the test
        // program. On failure it sends a bare newline, which the parent reads as an empty path.
        try {
            auto* f = new AtomicFile(target); // never destroyed: the process dies holding it
            // Flushing pushes the megabyte out of QFile's buffer, so the killed writer leaves a
            // file with real data in it.
            f->file().write(QByteArray(1 << 20, 'x'));
            f->file().flush();
            const QByteArray p = QFile::encodeName(f->temp_path()) + '\n';
            (void)!::write(fds[1], p.constData(), size_t(p.size()));
        } catch (...) {
            (void)!::write(fds[1], "\n", 1);
        }
        // `pause` returns after a handled signal, hence the loop; only the kill ends this child.
        for (;;) ::pause();
    }
    ::close(fds[1]);
    // The path is read byte by byte up to the newline. The parent has closed its own write end, so
    // a child that dies early gives end of file instead of a hang.
    QByteArray got;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') got += c;
    ::close(fds[0]);
    *temp = QFile::decodeName(got);
    return pid;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    // Without the wait the killed child would stay a zombie whose pid still exists, and a sweep
    // could take it for a running writer.
    int status = 0;
    ::waitpid(pid, &status, 0);
}

} // namespace

TEST_F(AtomicFileTest, TemporaryOfAKilledWriterIsSweptByTheNextWriter) {
    put(path("song.mp3"), "original");
    QString temp;
    const pid_t pid = start_writer(path("song.mp3"), &temp);
    ASSERT_GT(pid, 0);
    // An empty path means the child could not create its temporary.
    ASSERT_FALSE(temp.isEmpty());
    kill_and_reap(pid);
    // SIGKILL runs no clean-up: the temporary is still there
    ASSERT_TRUE(QFileInfo::exists(temp));
    EXPECT_TRUE(QFileInfo(temp).fileName().contains(".sorvane-" + QString::number(pid) + "-"));

    // The write goes to a different target in the same folder: clean-up covers the folder, not
    // just leftovers of the file being saved.
    write_file_atomic(path("other.mp3"), "next writer");
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(read(path("song.mp3")), "original");
    EXPECT_EQ(entries(), (QStringList{"other.mp3", "song.mp3"}));
}

TEST_F(AtomicFileTest, TemporaryOfALiveWriterIsLeftAlone) {
    QString temp;
    const pid_t pid = start_writer(path("live.wav"), &temp);
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(temp.isEmpty());
    write_file_atomic(path("other.wav"), "x");
    sweep_stale_temporaries(dir.path());
    EXPECT_TRUE(QFileInfo::exists(temp));
    kill_and_reap(pid);
    // The same file that survived two sweeps goes once its process is dead, so it was the running
    // pid that protected it, not its name.
    sweep_stale_temporaries(dir.path());
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(AtomicFileTest, SweepRemovesOnlyExactTemporaryNamesOfDeadProcesses) {
    // a pid that cannot be running: beyond the kernel's limit
    const QString dead = "999999999";
    // The test's own pid would not do, because a file with that pid and no owner in this process
    // counts as a leftover.
    const QString live = QString::number(::getpid() == 1 ? 2 : 1); // init never dies
    const QStringList swept = {
        ".Track.sorvane-" + dead + "-a8Kq2z.mp3",
        ".noext.sorvane-" + dead + "-ZZZZZZ",
        "..sorvane_config.sorvane-" + dead + "-abc123.json",
    };
    const QStringList kept = {
        "Track.sorvane-" + dead + "-a8Kq2z.mp3",      // not hidden
        ".Track.sorvane-" + dead + "-a8Kq2.mp3",      // five letters
        ".Track.sorvane-" + dead + "-a8Kq2zz.mp3",    // seven letters
        ".Track.sorvane-" + dead + "-a8K_2z.mp3",     // not a letter
        ".Track.sorvane-0" + dead + "-a8Kq2z.mp3",    // not a pid
        ".Track.sorvane-" + dead + "-a8Kq2z.mp3.bak", // more after the suffix
        ".Track.sorvane-" + live + "-a8Kq2z.mp3",     // its process runs
        ".sorvane-" + dead + "-a8Kq2z.mp3",           // no base name
        ".Track.sorvane-x" + dead + "-a8Kq2z.mp3",
    };
    for (const QString& n : swept + kept) put(path(n), "x");
    ASSERT_TRUE(QDir(dir.path()).mkdir(".Dir.sorvane-" + dead + "-abcdef.mp3"));             // a folder
    ASSERT_TRUE(QFile::link(path("nowhere"), path(".Lnk.sorvane-" + dead + "-abcdef.mp3"))); // a link
    sweep_stale_temporaries(dir.path());
    for (const QString& n : swept) EXPECT_FALSE(QFileInfo::exists(path(n))) << n.toStdString();
    for (const QString& n : kept) EXPECT_TRUE(QFileInfo::exists(path(n))) << n.toStdString();
    EXPECT_TRUE(QFileInfo(path(".Dir.sorvane-" + dead + "-abcdef.mp3")).isDir());
    // The link's target does not exist, so `exists`, which follows links, would report false even
    // with the link in place.
    EXPECT_TRUE(QFileInfo(path(".Lnk.sorvane-" + dead + "-abcdef.mp3")).isSymLink());
}

TEST_F(AtomicFileTest, OwnPidTemporaryNotHeldByAnOwnerIsALeftover) {
    // Pids are reused, so a file bearing the current pid may stem from a dead process. The sweep
    // must go by the temporaries this process really holds: `held` has the same pid and stays.
    const QString mine = ".Old.sorvane-" + QString::number(::getpid()) + "-qwerty.mp3";
    put(path(mine), "from an earlier process with this id");
    AtomicFile held(path("held.mp3"));
    sweep_stale_temporaries(dir.path());
    EXPECT_FALSE(QFileInfo::exists(path(mine)));
    EXPECT_TRUE(QFileInfo::exists(held.temp_path()));
}

#endif

// The temporary's name adds a dot, ".sorvane-", the pid, a dash and six letters. A 250-byte name
// would reach 267 bytes plus the pid's digits, beyond the usual 255-byte limit, so the base has to
// be shortened. The limit counts bytes, not characters: 124 Cyrillic letters and ".wav" already
// take 252.
TEST_F(AtomicFileTest, TargetNamesNearTheLengthLimitStillGetATemporary) {
    struct Case {
        const char* what;
        QString name;
    };
    const Case cases[] = {
        {"ASCII, 250 bytes", QString(246, 'a') + ".mp3"},
        {"Cyrillic, two bytes each", QString(124, QChar(0x0416)) + ".wav"},
        {"outside the BMP, four bytes each",
         QString::fromUcs4(std::u32string(61, U'\U0001F3B5').c_str()) + ".flac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file_atomic(path(c.name), "x");
        EXPECT_EQ(read(path(c.name)), "x");
        EXPECT_EQ(entries(), QStringList{c.name});
        QFile::remove(path(c.name));
    }
}

TEST_F(AtomicFileTest, FullDiskNamesTheSystemsReasonAndKeepsTheTarget) {
    put(path("t.bin"), "before");
    // the disk fills part-way through the block, as a short write shows it
    _set_fail_write(1000, ENOSPC);
    try {
        // The block is larger than the 1000 bytes let through, so the failure comes after part of
        // the data is written.
        write_file_atomic(path("t.bin"), QByteArray(5000, 'x'));
        ADD_FAILURE() << "a full disk was reported as success";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Schreibfehler: " + qt_error_string(ENOSPC));
    }
    // The simulated failure would otherwise hit the writes of later tests too.
    _set_fail_write(-1, 0);
    // The message check above builds its expectation with the same function, so a generic text on
    // both sides would pass; this pins the real wording.
    EXPECT_EQ(qt_error_string(ENOSPC), "No space left on device");
    EXPECT_EQ(read(path("t.bin")), "before");
    EXPECT_EQ(entries(), QStringList{"t.bin"});
}
