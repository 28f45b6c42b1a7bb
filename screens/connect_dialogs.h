#pragma once
// Placement shared by the connection, lookup and help dialogs.
class QWidget;

namespace sorvane {

// Gives `dialog` its requested size and centres it over `window`: left = window's left +
// (window's width - dialog's width) / 2 rounded down, top likewise.
void centre_over(QWidget* dialog, QWidget* window);

} // namespace sorvane
