// Peak memory of `sorvane-cli tag-all --source musicbrainz` and `cover-all` against a local
// server whose answers are 1 GB long (goal: under 100 MB each).
//
//   bench_online_caps [--gb N] [--cli PATH]
//
// The server runs in this program on 127.0.0.1 and generates its answers as it sends them:
// a search answer without any length (chunked), a search answer that announces its length,
// and a valid search whose cover picture is the endless part. The loaded files are small
// WAV files generated in a temporary folder.

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sndfile.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Writes one second of stereo silence without any tags. The buffer holds 88,200 samples, but
// sf_writef_short counts frames, hence 44100.
void write_wav(const QString& path) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    std::vector<short> silence(44100 * 2);
    sf_writef_short(f, silence.data(), 44100);
    sf_close(f);
}

// The defaults are what a caller gets when no pipe could be made; status is also -1 when a signal
// ended the child.
struct Run {
    double peak_mb = 0;
    double seconds = 0;
    int status = -1;
    std::string out;
};

// Runs the CLI in a child, keeps its standard output and takes its peak resident memory
// from wait4.
Run run(const QByteArray& cli, const QList<QByteArray>& args) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout);
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The pointers lead into cli and args, which stay alive until execv replaces the process;
        // the list must end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(cli.constData())};
        for (const QByteArray& a : args) argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        close(pipefd[0]);
        dup2(pipefd[1], STDOUT_FILENO);
        execv(cli.constData(), argv.data());
        // Reached only when execv fails. _exit skips the parent's exit handlers and its copied
        // output buffers, and the run shows as exit 127.
        _exit(127);
    }
    // The parent must give up its write end, or read would never see the end of the output and the
    // loop below would hang.
    close(pipefd[1]);
    Run r;
    char buf[4096];
    // Reads to the end before waiting: a child that fills the pipe blocks until someone reads, so
    // waiting first could lock both up.
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) r.out.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    rusage ru{};
    // Gives the usage of this one child; getrusage with RUSAGE_CHILDREN would report the largest
    // of all runs so far. On Linux ru_maxrss is in kilobytes.
    wait4(pid, &status, 0, &ru);
    r.peak_mb = double(ru.ru_maxrss) / 1024.0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

// Starts the server on its own thread, then runs the CLI once per scenario, one after the other.
// The handlers read mode and add to sent by reference, so changing them between runs is enough to
// switch what the same server answers.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double gb = 1;
    QString cli = QStringLiteral(SORVANE_CLI_PATH);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--gb")) gb = args[i + 1].toDouble();
        if (args[i] == QLatin1String("--cli")) cli = args[i + 1];
    }
    const size_t total = size_t(gb * 1024 * 1024 * 1024);
    // One shared 1 MiB block serves every answer, so the server never holds a whole one; 1 GB goes
    // out as 1024 writes.
    const std::string block(1 << 20, ' ');
    std::atomic<size_t> sent{0};

    // Sends `total` bytes of blanks (valid JSON white space, then nothing useful) in blocks.
    auto flood = [&](size_t offset, httplib::DataSink& sink) {
        // False means either that the answer is complete or that the client has gone, and callers
        // treat both as the end.
        if (offset >= total || !sink.is_writable()) return false;
        // Cuts the last block to fit: with a total of 1,610,612 bytes the second write is 562,036.
        const size_t n = std::min(block.size(), total - offset);
        if (!sink.write(block.data(), n)) return false;
        sent += n;
        return true;
    };
    httplib::Server srv;
    std::atomic<int> mode{0}; // 0 chunked search, 1 announced search, 2 endless cover
    srv.Get("/ws/2/recording", [&](const httplib::Request&, httplib::Response& res) {
        // A short, complete answer with one release, so in this mode the picture is the only long
        // part.
        if (mode == 2) {
            res.set_content(R"({"recordings": [{"id": "r", "title": "Title", "artist-credit": [{"artist": )"
                            R"({"name": "Artist"}}], "releases": [{"id": "rel", "title": "Album"}]}]})",
                            "application/json");
            return;
        }
        if (mode == 0) {
            // httplib calls the provider after this handler has returned, so the position lives on
            // the heap and the lambda holds a share of it.
            auto offset = std::make_shared<size_t>(0);
            res.set_chunked_content_provider("application/json",
                                             [&, offset](size_t, httplib::DataSink& sink) {
                                                 // flood only tells whether to go on, so the number
                                                 // of bytes it wrote is taken from the growth of
                                                 // sent.
                                                 const size_t before = sent;
                                                 const bool more = flood(*offset, sink);
                                                 *offset += sent - before;
                                                 // Without a length the end has to be marked, and
                                                 // done() writes the closing chunk.
                                                 if (!more) sink.done();
                                                 return more;
                                             });
        } else {
            // Here httplib announces total as Content-Length and keeps the offset itself, so no
            // counter is needed.
            res.set_content_provider(
                total, "application/json",
                [&](size_t offset, size_t, httplib::DataSink& sink) { return flood(offset, sink); });
        }
    });
    srv.Get(R"(/release/([^/]+)/front)", [&](const httplib::Request&, httplib::Response& res) {
        auto offset = std::make_shared<size_t>(0);
        res.set_chunked_content_provider("image/jpeg", [&, offset](size_t, httplib::DataSink& sink) {
            // The first call opens the answer with JPEG start bytes. They count towards total
            // through the offset, but not in sent.
            if (*offset == 0) {
                static const char jpeg[] = "\xff\xd8\xff\xe0";
                if (!sink.write(jpeg, 4)) return false;
                *offset = 4;
            }
            const size_t before = sent;
            const bool more = flood(*offset, sink);
            *offset += sent - before;
            if (!more) sink.done();
            return more;
        });
    });
    // Binding comes before listening so that the free port the system picked is known for the URLs
    // below; listen_after_bind then blocks its thread until stop().
    const int port = srv.bind_to_any_port("127.0.0.1");
    std::thread server([&] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));

    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    // The CLI inherits these variables through fork and execv, so they must be set before the
    // first run.
    qputenv("HOME", QFile::encodeName(tmp.path()));
    const QByteArray url = "http://127.0.0.1:" + QByteArray::number(port);
    qputenv("SORVANE_MUSICBRAINZ_URL", url);
    qputenv("SORVANE_COVERART_URL", url);

    QList<QByteArray> files;
    for (int i = 0; i < 3; ++i) {
        const QString p = dir.filePath(QStringLiteral("Artist - Title %1.wav").arg(i));
        write_wav(p);
        files << QFile::encodeName(p);
    }
    const QByteArray exe = QFile::encodeName(cli);
    std::printf("server answers of %.2f GB, %lld loaded files\n", gb, (long long)files.size());
    struct Scenario {
        int mode;
        const char* command;
        const char* what;
    };
    for (const Scenario& s : {Scenario{0, "tag-all", "search answer without length (chunked)"},
                              Scenario{1, "tag-all", "search answer announcing its length"},
                              Scenario{2, "cover-all", "cover picture without length (chunked)"}}) {
        // Both are set before the child starts, so its first request already meets the right mode
        // and sent counts this run alone, over all its files.
        mode = s.mode;
        sent = 0;
        QList<QByteArray> a{s.command, "--source", "musicbrainz"};
        a += files;
        const Run r = run(exe, a);
        // the first file's outcome line says what the cap made of the answer
        std::string first;
        // Looks for a cross mark anywhere first, and only without one for a line that starts with
        // a dash. With neither, the printed line stays empty.
        size_t at = r.out.find("  \u2717");
        // Steps off the newline that was matched. With a match at 1, the line starts at 2; left at
        // 1, the length below would be 1 - 2, which wraps round and takes all the remaining
        // output.
        if (at == std::string::npos && (at = r.out.find("\n  \u2014 ")) != std::string::npos) ++at;
        if (at != std::string::npos) {
            const size_t begin = r.out.rfind('\n', at);
            const size_t from = begin == std::string::npos ? 0 : begin + 1;
            // If no newline follows, the huge length is cut by substr to the end of the output.
            first = r.out.substr(from, r.out.find('\n', at) - from);
        }
        std::printf("%-9s %-40s peak %6.1f MB, %5.2f s, exit %d, server sent %.1f MB\n    %s\n", s.command,
                    s.what, r.peak_mb, r.seconds, r.status, double(sent.load()) / (1024.0 * 1024.0),
                    first.c_str());
    }
    std::printf("goal: peak under 100 MB\n");
    // stop() makes the listening call return; joining before it would wait for ever.
    srv.stop();
    server.join();
    return 0;
}
