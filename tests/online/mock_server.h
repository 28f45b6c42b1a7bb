/*
 * Runs an HTTP server on a loopback port in its own thread and copies each incoming request into a
 * mutex-guarded list before a handler answers it. Tests register handlers, point a client at
 * url(), and afterwards inspect copies of what arrived. Two scope guards replace environment
 * variables and put the old state back in their destructors. The environment belongs to the whole
 * process, so overlapping guards for one variable must end in reverse order of creation.
 */
#pragma once
// A local HTTP server for the online clients' tests: records every request and answers
// with the handlers a test registers. Never talks to the real services.
#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace sorvane::test {

struct SeenRequest {
    std::string method;
    std::string path;   // decoded path
    std::string target; // path and query exactly as sent
    // A multimap, because a header name may occur more than once in a request.
    std::multimap<std::string, std::string> headers;
    std::string body;
    // Only differences between two such times mean anything; the clock's starting point is
    // arbitrary.
    double at = 0; // steady seconds when it arrived

    // Header names are matched without regard to case, as HTTP requires. An absent header and an
    // empty one both give an empty string; has_header tells them apart.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        return {};
    }
    bool has_header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
        return false;
    }
};

inline double steady_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class MockServer {
public:
    MockServer() {
        // Returning Unhandled lets normal routing go on, so requests without a matching handler
        // are recorded too.
        srv_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            SeenRequest s{req.method, req.path, req.target, {}, req.body, steady_now()};
            for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
            std::lock_guard lock(mutex_);
            seen_.push_back(std::move(s));
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // Binding comes before the thread starts, so the port is known at once. The constructor
        // then waits until the server runs, so a client can connect as soon as it returns.
        port_ = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
        while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ~MockServer() {
        // Set before stop() so that a handler which waits on purpose can poll stopping() and
        // return; otherwise join() would wait for it. The join is required because destroying a
        // joinable std::thread ends the program.
        stopping_ = true;
        srv_.stop();
        thread_.join();
    }
    MockServer(const MockServer&) = delete;
    MockServer& operator=(const MockServer&) = delete;

    httplib::Server& srv() { return srv_; }
    int port() const { return port_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    bool stopping() const { return stopping_; }

    // A fixed answer for GET on a path.
    void get(const std::string& path, std::string body, int status = 200,
             const std::string& type = "application/json") {
        // Captures by value, since the handler outlives this call.
        srv_.Get(path, [body, status, type](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, type.c_str());
        });
    }

    // Returns a copy, so a test can walk through it while the server thread adds more.
    std::vector<SeenRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t count() {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }
    SeenRequest last() {
        std::lock_guard lock(mutex_);
        return seen_.empty() ? SeenRequest{} : seen_.back();
    }

private:
    httplib::Server srv_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<SeenRequest> seen_;
    std::atomic<bool> stopping_{false};
};

// A fresh home folder (HOME) for one test; the old value comes back afterwards.
class TempHome {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. had_
    // keeps an unset HOME apart from an empty one.
    TempHome() {
        const char* old = std::getenv("HOME");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("HOME", dir_.path().toUtf8().constData(), 1);
    }
    ~TempHome() {
        if (had_)
            setenv("HOME", old_.c_str(), 1);
        else
            unsetenv("HOME");
    }
    QString dir() const { return dir_.path(); }
    QString path(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    // A missing file and an empty file both give an empty array; use exists() to distinguish them.
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString& name) const { return QFile::exists(path(name)); }
    // Returns only the permission bits, or 0 if the file cannot be examined.
    unsigned mode(const QString& name) const {
        struct stat st {};
        if (::stat(path(name).toUtf8().constData(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
    // Names of everything in the folder (temporary files must not be left behind).
    QStringList entries() const {
        return QDir(dir_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir dir_;
    bool had_ = false;
    std::string old_;
};

// Sets an environment variable for one scope.
class EnvVar {
public:
    EnvVar(const char* name, const QString& value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv(name, value.toUtf8().constData(), 1);
    }
    ~EnvVar() {
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

} // namespace sorvane::test
