#include "app/app.h"
#include "app/style.h"

#include <QVBoxLayout>

// Screens whose contents have not been built yet: their frames stay empty.
namespace sorvane {

void App::_build_id3_tab(QWidget*) {}
void App::_build_batch_tab(QWidget*) {}
void App::_build_info_tab(QWidget*) {}

// The file panel of the ID3, Batch and Info screens; its contents come with the tag editor.
void App::_build_right_panel(QWidget* parent) {
    _right_panel = new QWidget(parent);
    _right_panel->setObjectName(QStringLiteral("right_panel"));
    set_bg(_right_panel, CARD);
    _right_panel->setFixedWidth(340);
    new QVBoxLayout(_right_panel);
}

} // namespace sorvane
