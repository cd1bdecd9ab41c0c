// The smallest Qt Widgets program: a window shown, then the event loop. Start-up time and
// memory of bh35q are measured against it.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(643, 300);
    window.show();
    return app.exec();
}
