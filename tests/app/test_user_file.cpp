// Files the user names: anything but a regular file is that file's failure at once (a pipe
// is never waited on, a device never read), and whole reads stop at their bound.
#include "platform/user_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace sorvane;

namespace {

// Checks that read_user_file, open_user_file and user_file_problem accept a regular file and
// refuse a folder, a missing path, a name with a NUL and, on POSIX, a pipe and devices. Refusals
// show as a false result with a reason in `why`; user_file_problem returns its reason directly,
// empty when there is none. The helper writes the content that the tests read back.
void put(const QString& p, const QByteArray& bytes) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

TEST(UserFile, RegularFileReadsWholeAndWithinItsBound) {
    QTemporaryDir dir;
    const QString p = dir.filePath("cover.jpg");
    put(p, QByteArray(100000, 'x'));
    QString why;
    const auto bytes = read_user_file(p, 100000, &why);
    ASSERT_TRUE(bytes) << why.toStdString();
    EXPECT_EQ(bytes->size(), 100000);
    EXPECT_TRUE(why.isEmpty());
    EXPECT_TRUE(user_file_problem(p).isEmpty());

    // The bound is inclusive: 100000 bytes pass a bound of 100000 and fail one of 99999. The
    // reason names the bound, not the file's size.
    EXPECT_FALSE(read_user_file(p, 99999, &why));
    EXPECT_EQ(why, too_large_text(99999));
    QFile f;
    EXPECT_FALSE(open_user_file(f, p, 99999, &why));
    ASSERT_TRUE(open_user_file(f, p, ANY_SIZE, &why));
    EXPECT_EQ(f.readAll().size(), 100000);
}

TEST(UserFile, EverythingButARegularFileIsRefusedWithoutWaiting) {
    QTemporaryDir dir;
    QStringList refused = {dir.path(), dir.filePath("missing.mp3"), dir.filePath("a") + QChar(u'\0') + "b"};
#ifndef _WIN32
    const QString fifo = dir.filePath("song.mp3");
    // Nobody writes to this pipe, so a plain blocking open would hang the test. Its name ends in
    // .mp3 to show that the kind of file decides, not the name.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    refused << fifo << "/dev/zero"
            << "/dev/null";
#endif
    for (const QString& p : refused) {
        SCOPED_TRACE(p.toStdString());
        QString why;
        EXPECT_FALSE(read_user_file(p, ANY_SIZE, &why));
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(open_user_file(p, ANY_SIZE, &why));
        EXPECT_FALSE(user_file_problem(p).isEmpty());
        QFile f;
        EXPECT_FALSE(open_user_file(f, p, ANY_SIZE, &why));
        EXPECT_FALSE(f.isOpen());
    }
#ifndef _WIN32
    QString why;
    EXPECT_FALSE(open_user_file(fifo, ANY_SIZE, &why));
    EXPECT_EQ(why, QString::fromUtf8(NOT_REGULAR_FILE));
#endif
}

TEST(UserFile, NulInANameIsNotCutToAnotherFile) {
    QTemporaryDir dir;
    put(dir.filePath("a"), "present");
    QString why;
    // If the name were cut at the NUL, the existing file "a" would be read instead.
    EXPECT_FALSE(read_user_file(dir.filePath("a") + QChar(u'\0') + "tail", ANY_SIZE, &why));
    EXPECT_TRUE(read_user_file(dir.filePath("a"), ANY_SIZE, &why));
}
