#include "RenderCommand.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    // Never shows a window: render without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return runRenderCommand(app.arguments().mid(1));
}
