#pragma once
// Helpers for headless window tests.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace sorvane::testing {

// Processes events until pred() holds or the deadline passes; returns pred().
inline bool wait_until(const std::function<bool()>& pred, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return pred();
}

} // namespace sorvane::testing
