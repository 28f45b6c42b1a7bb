#pragma once
// The Camelot wheel: a non-modal window that draws the 24 codes as a coloured wheel with the
// number of loaded files on each code. It is drawn once; another press opens another window.
#include "core/library/organise.h"

#include <QPointF>
#include <QWidget>

namespace sorvane {

class App;

class CamelotCanvas : public QWidget {
public:
    CamelotCanvas(const CamelotCounts& counts, QWidget* parent);
    static constexpr int SIZE = 600, OUTER = 290, INNER = 230;
    // A point at `radius` from the centre, `degrees` clockwise from 12 o'clock.
    static QPointF at(double radius, double degrees);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CamelotCounts counts_;
};

// Builds and shows the window over the main window; it deletes itself when closed.
QWidget* open_camelot_wheel(App& app, const CamelotCounts& counts);

} // namespace sorvane
